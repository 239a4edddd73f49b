import { describe, expect, it } from "vitest";
import {
  cancelStartup,
  forkRuntime,
  FrameTooLargeError,
  MAX_FRAME_BYTES,
  probeAgent,
  startRuntime,
  writeFrame,
} from "../../src/rpc";

function recorder(reply: unknown) {
  const calls: [string, unknown][] = [];
  const invoke = async (command: string, args?: Record<string, unknown>) => {
    calls.push([command, args]);
    return reply;
  };
  return { invoke, calls };
}

describe("runtime commands", () => {
  it("sends the start, fork, cancel and probe requests in the back end's shapes", async () => {
    const r = recorder(4);
    expect(await startRuntime(r.invoke, { cwd: "/p" })).toBe(4);
    await startRuntime(r.invoke, {
      cwd: "/p",
      binary: "/bin/ruvo",
      resumeSessionFile: "/s.jsonl",
      requestId: "r1",
    });
    await forkRuntime(r.invoke, { cwd: "/p", binary: null, forkSessionFile: "/s.jsonl" });
    await cancelStartup(r.invoke, "r1");
    await probeAgent(r.invoke, "");
    expect(r.calls).toEqual([
      [
        "start_ruvo_session",
        { request: { cwd: "/p", binary: null, resumeSessionFile: null, requestId: null } },
      ],
      [
        "start_ruvo_session",
        {
          request: {
            cwd: "/p",
            binary: "/bin/ruvo",
            resumeSessionFile: "/s.jsonl",
            requestId: "r1",
          },
        },
      ],
      [
        "start_ruvo_session",
        {
          request: {
            cwd: "/p",
            binary: null,
            resumeSessionFile: null,
            forkSessionFile: "/s.jsonl",
            forkEntryId: null,
            requestId: null,
          },
        },
      ],
      ["cancel_ruvo_startup", { requestId: "r1" }],
      ["probe_ruvo", { binary: null }],
    ]);
  });

  it("refuses a frame over the back end's limit without calling it", async () => {
    const r = recorder(null);
    const frame = { type: "extension_ui_response", value: "x".repeat(MAX_FRAME_BYTES) };
    await expect(writeFrame(r.invoke, frame, 1)).rejects.toBeInstanceOf(FrameTooLargeError);
    await expect(writeFrame(r.invoke, frame, 1)).rejects.toThrow(
      "o comando extension_ui_response excede o limite de 1 MiB",
    );
    expect(r.calls).toEqual([]);
  });
});
