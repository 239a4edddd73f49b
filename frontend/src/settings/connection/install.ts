// Installing the agent: the progress label and the install run itself.
import type { AgentBinaryStatus } from "../../rpc";
import { isObject } from "../../rpc/types";
import {
  DOWNLOADING,
  DOWNLOADING_PERCENT,
  INSTALLING_NO_PROGRESS,
  INSTALL_FAILED,
  INSTALL_NO_BINARY,
  INSTALL_PREPARING,
  STAGE_LABELS,
} from "./texts";

export interface InstallProgress {
  stage: string;
  message: string;
  downloadedBytes: number | null;
  totalBytes: number | null;
}

const count = (v: unknown): number | null =>
  typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : null;

/** Reads a `ruvo://install-progress` payload; null when it has no text stage. */
export function readProgress(payload: unknown): InstallProgress | null {
  if (!isObject(payload) || typeof payload.stage !== "string") return null;
  return {
    stage: payload.stage,
    message: typeof payload.message === "string" ? payload.message : "",
    downloadedBytes: count(payload.downloadedBytes),
    totalBytes: count(payload.totalBytes),
  };
}

export const INITIAL_PROGRESS: InstallProgress = {
  stage: "checking",
  message: INSTALL_PREPARING,
  downloadedBytes: null,
  totalBytes: null,
};

/** The install button's label for `progress` (null before any). The percentage never exceeds 100. */
export function installLabel(progress: InstallProgress | null): string {
  if (!progress) return INSTALLING_NO_PROGRESS;
  const fixed = STAGE_LABELS[progress.stage];
  if (fixed) return fixed;
  const { downloadedBytes: done, totalBytes: total } = progress;
  if (done !== null && total !== null && total > 0)
    return DOWNLOADING_PERCENT(Math.min(100, Math.round((done / total) * 100)));
  return DOWNLOADING;
}

/**
 * Runs the install (`install` calls `install_ruvo` while handing progress
 * payloads on) and resolves with the installed executable's path. Rejects
 * with the back end's text, the probe's `error` or the no-binary text.
 */
export async function runInstall(
  install: (onProgress: (payload: unknown) => void) => Promise<unknown>,
  onProgress: (progress: InstallProgress) => void,
): Promise<string> {
  onProgress(INITIAL_PROGRESS);
  const result = (await install((payload) => {
    const p = readProgress(payload);
    if (p) onProgress(p);
  })) as Partial<AgentBinaryStatus> | null;
  if (!result || result.available !== true || typeof result.binary !== "string" || !result.binary) {
    throw new Error(
      (result && typeof result.error === "string" && result.error) || INSTALL_NO_BINARY,
    );
  }
  return result.binary;
}

/**
 * What the user reads of an install failure: the back end's own sentence up to
 * its cause (the download library's English text goes to the details only).
 */
export function installFailure(text: string): { sentence: string; detail: string | null } {
  const raw = text.trim();
  const cut = raw.indexOf(": ");
  const head = (cut > 0 ? raw.slice(0, cut) : raw).replace(/[.\s]+$/u, "");
  if (!head) return { sentence: INSTALL_FAILED, detail: raw || null };
  const sentence = `${head.charAt(0).toUpperCase()}${head.slice(1)}.`;
  return { sentence, detail: cut > 0 ? raw : null };
}
