const dict = {
  common: { loading: 'zh-CN' },
};
export default dict;
