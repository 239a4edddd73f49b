// Vite's "?url" imports give the emitted file's address.
declare module "*?url" {
  const url: string;
  export default url;
}
