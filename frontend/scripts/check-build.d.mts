export function checkHtml(text: string, label: string): string[];
export function checkScriptName(rel: string): string[];
export const LAZY_CHUNKS: string[];
export function missingLazyChunks(sourceNames: string[], assetNames: string[]): string[];
export function checkBuild(
  root: string,
  sourceRoot?: string,
): { problems: string[]; scripts: number; documents: number };
