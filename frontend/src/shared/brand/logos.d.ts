declare module "virtual:velmo-logos" {
  /** Brand key → address of its logo. */
  const logos: Record<string, string>;
  export default logos;
}
