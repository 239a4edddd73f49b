import type { Plugin } from "vite";

export function pdfAssetFiles(): [string, string][];
export function pdfAssetFolder(files?: [string, string][]): string;
export function pdfAssets(): Plugin;
