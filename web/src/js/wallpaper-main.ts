// The wallpaper page's entry: boots the page shell and its engine.
export {};
