const dict = {
  common: { loading: 'ru' },
};
export default dict;
