// The settings popup's entry.
export {};
