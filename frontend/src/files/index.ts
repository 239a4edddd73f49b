// Public interface of the project files' panel.
export * from "./commands";
export type * from "./records";
