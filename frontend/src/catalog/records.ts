// The catalogue's records as the back end answers them (generated from its
// records), and the rules the page applies to them before asking. Pure.

export type {
  CatalogListing,
  ProjectRecord,
  SessionImportSummary,
  SessionRecord,
} from "../contract/commands.gen";

/** A project's name from its folder: the last non-empty segment, or "Projeto". */
export function projectNameFromPath(path: string): string {
  const segments = path
    .trim()
    .split(/[/\\]/)
    .filter((s) => s !== "");
  return segments.at(-1) ?? "Projeto";
}
