// Engine-test harness, loaded only by builds made with VELMO_TEST_HOOKS=1:
// draws the conversation display over the page from scripted messages, runs
// the save queue against the page's bridge, and measures a long stream.
import { render } from "preact";
import { bridge } from "../host";
import {
  MessageStream,
  normalizeMessages,
  type AgentMessage,
  type MessageFrameType,
} from "../messages";
import { SaveQueue, commandSaver, flushWhenHidden } from "../save";
import { PerformanceSamples, SAMPLE_INTERVAL_MS } from "../shell/performance";
import { ConversationDisplay } from "./ConversationDisplay";

export function installDisplayTestHooks(): void {
  let host: HTMLElement | null = null;
  let messages: readonly AgentMessage[] = [];
  let streaming = false;
  const drawTimes: number[] = [];
  const draw = () => {
    const started = performance.now();
    if (!host) {
      host = document.createElement("div");
      host.id = "display-test";
      host.style.cssText =
        "position:fixed;inset:0;z-index:1000;background:#0e0f10;color:#eee;display:flex;flex-direction:column";
      document.body.appendChild(host);
    }
    render(<ConversationDisplay messages={messages} streaming={streaming} connected />, host);
    drawTimes.push(performance.now() - started);
  };
  const stream = new MessageStream(
    () => messages,
    (next) => {
      messages = next;
      draw();
    },
  );
  const saves = new SaveQueue(commandSaver((name, args) => bridge.invokeCommand(name, args)));
  flushWhenHidden(saves);

  Object.defineProperty(globalThis, "__VELMO_DISPLAY_TEST__", {
    value: Object.freeze({
      show(list: AgentMessage[], isStreaming = false) {
        messages = normalizeMessages(list);
        streaming = isStreaming;
        draw();
      },
      frame(type: MessageFrameType, message: AgentMessage) {
        streaming = type !== "message_end";
        stream.handle(type, message);
        draw();
      },
      queueSave(sessionId: string, list: AgentMessage[]) {
        saves.queue(sessionId, list);
      },
      /**
       * Streams a reply of `chars` characters into a session of `base`
       * messages, one animation frame per update, and reports the frames that
       * came late and the sampler's delays.
       */
      async measureStream(base: number, chars: number, step: number) {
        const list: AgentMessage[] = [];
        for (let i = 0; i < base; i++) {
          list.push({
            role: i % 2 ? "assistant" : "user",
            content: `Mensagem ${i} com **negrito**, \`src/a${i}.ts\` e texto.`,
            entryId: `b${i}`,
          });
        }
        messages = normalizeMessages(list);
        streaming = true;
        draw();
        const samples = new PerformanceSamples();
        let expected = performance.now() + SAMPLE_INTERVAL_MS;
        const sampler = setInterval(() => {
          const now = performance.now();
          samples.tick(now - expected);
          expected = now + SAMPLE_INTERVAL_MS;
        }, SAMPLE_INTERVAL_MS);
        // Paragraphs of five lines, as replies are written.
        const paragraph = "Linha de resposta com `codigo` e **ênfase** no meio.\n".repeat(5) + "\n";
        const reply = paragraph.repeat(Math.ceil(chars / paragraph.length)).slice(0, chars);
        stream.handle("message_start", { role: "assistant", content: "" });
        // Baseline: the same number of frames with nothing streaming.
        const idle: number[] = [];
        let mark = performance.now();
        for (let i = 0; i < 60; i++) {
          await new Promise((r) => requestAnimationFrame(r));
          const now = performance.now();
          idle.push(now - mark);
          mark = now;
        }
        const gaps: number[] = [];
        drawTimes.length = 0;
        let last = performance.now();
        for (let at = step; at <= chars; at += step) {
          stream.handle("message_update", { role: "assistant", content: reply.slice(0, at) });
          await new Promise((r) => requestAnimationFrame(r));
          const now = performance.now();
          gaps.push(now - last);
          last = now;
        }
        stream.handle("message_end", { role: "assistant", content: reply, entryId: "reply" });
        streaming = false;
        draw();
        clearInterval(sampler);
        const frameMs = 1000 / 60;
        const late = (list: number[]) =>
          list.reduce((n, g) => n + Math.max(0, Math.round(g / frameMs) - 1), 0);
        return {
          frames: gaps.length,
          dropped: late(gaps),
          idleFrames: idle.length,
          idleDropped: late(idle),
          longestFrameMs: Math.round(Math.max(...gaps)),
          samplerDelays: samples.eventLoop.length,
          draws: drawTimes.length,
          longestDrawMs: Math.round(Math.max(0, ...drawTimes)),
          totalDrawMs: Math.round(drawTimes.reduce((a, b) => a + b, 0)),
          drawn: document.querySelectorAll("#display-test .conv-msg").length,
        };
      },
    }),
  });
}
