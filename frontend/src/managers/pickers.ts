// The native pickers of the three managers (desktop window only).
import type { OpenDialogOptions } from "../host/services";
import type { PickKind } from "./base";
import * as T from "./texts";

export const PICKERS: Record<PickKind, OpenDialogOptions> = {
  mcp: { title: T.MCP_PICKER, filters: [{ name: T.MCP_PICKER, extensions: ["json", "toml"] }] },
  skills: { title: T.SKILL_SOURCE, directory: true },
  pipeline: { title: T.PIPE_PICKER, filters: [{ name: T.PIPE_PICKER, extensions: ["json"] }] },
};
