import type { Plugin } from "vite";
export declare const LOGOS: Record<string, [name: string, file: string | null]>;
export declare const LICENSE_FILE: string;
export declare function logoSource(file: string | null): string;
export declare function velmoLogos(): Plugin;
