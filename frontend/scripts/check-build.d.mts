export function checkHtml(text: string, label: string): string[];
export function checkScriptName(rel: string): string[];
export function checkBuild(root: string): { problems: string[]; scripts: number; documents: number };
