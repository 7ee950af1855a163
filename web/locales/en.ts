// English interface dictionary: the source of every key. Other locales hold a subset.
const en = {
  _meta: { name: "English", nativeName: "English", code: "en" },
} as const;

export default en;
