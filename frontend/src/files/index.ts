// Public interface of the project files' commands.
export * from "./commands";
