// Public interface of the project files' panel.
export type * from "./records";
