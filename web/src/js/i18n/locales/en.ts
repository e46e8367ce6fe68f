const dict = {
  common: { loading: 'en' },
};
export default dict;
