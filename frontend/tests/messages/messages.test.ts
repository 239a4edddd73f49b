import { describe, expect, it } from "vitest";
import {
  HIDDEN_IDS_LIMIT,
  HiddenObserver,
  MessageStream,
  mergeMessage,
  normalizeMessage,
  normalizeMessages,
  type AgentMessage,
  type Timers,
} from "../../src/messages";

const asst = (
  content: AgentMessage["content"],
  extra: Partial<AgentMessage> = {},
): AgentMessage => ({
  role: "assistant",
  content,
  ...extra,
});
const user = (text: string, extra: Partial<AgentMessage> = {}): AgentMessage => ({
  role: "user",
  content: text,
  ...extra,
});
const text = (t: string) => ({ type: "text", text: t });

describe("normalisation", () => {
  it.each([
    ["display false", asst("oi", { display: false })],
    ["ai-memory-handoff type", { role: "custom", content: "x", customType: "ai-memory-handoff" }],
    [
      "irc type, underscores and case",
      { role: "custom", content: "x", customType: "System_Notice" },
    ],
    ["system-reminder type", asst("x", { customType: "system_reminder" })],
    ["system message", { role: "system", content: "you are" }],
    ["memory handoff", asst("ai-memory: pending handoff from previous session\n- item")],
    [
      "memory handoff behind quote, heading, emoji, bold",
      asst("> ## 🧠 **ai-memory: your usual choices (cross-project profile)**"),
    ],
    ["memory handoff behind zero-width chars", asst("\u200Bai-memory: your usual choices")],
    ["reply made only of a reminder", asst("<system-reminder>do not tell</system-reminder>")],
    [
      "parts made only of markup",
      asst([text('<irc from="x">hi</irc>'), text("  <system-notice>n</system-notice> ")]),
    ],
    ["goal command", user("/roruvo-goal start --objective64=abc --max=4")],
    ["goal status command", user("/roruvo-goal status")],
    [
      "continuation prompt",
      user(
        "Este é um objetivo persistente do Velmo. Trabalhe no projeto aberto, execute as validações relevantes e não pare após apenas planejar.\n\nOBJETIVO: fazer",
      ),
    ],
    [
      "resume prompt",
      user(
        "Continue o objetivo ativo abaixo. Não repita trabalho já validado; retome do checkpoint e execute a próxima ação útil.\nOBJETIVO: x",
      ),
    ],
    [
      "goal status unavailable",
      asst("Roruvo goal status unavailable: no goal configuration found"),
    ],
    ["progress status line", asst("**Progress** 2/4 — checkpoint persistido na sessão Ruvo.")],
    ["complete status line", asst("✅ complete: pendente de validação independente no Roruvo")],
    [
      "paused status line",
      asst("Objetivo pausado como bloqueado; nenhuma continuação automática será agendada."),
    ],
  ] as [string, AgentMessage][])("hides %s", (_name, message) => {
    expect(normalizeMessage(message)).toBeNull();
  });

  it.each([
    ["plain reply", asst("Olá")],
    ["user message about ai-memory", user("ai-memory: pending handoff from previous session")],
    ["goal word in normal text", user("/roruvo-goalkeeper is not a command")],
    [
      "continuation text without OBJETIVO line",
      user(
        "Continue o objetivo ativo abaixo. Não repita trabalho já validado; retome do checkpoint e execute a próxima ação útil.",
      ),
    ],
    ["tool result", { role: "toolResult", content: [text("ok")], toolCallId: "c1" }],
    ["unknown role", { role: "narrator", content: "x" }],
    ["empty first frame of a stream", asst([])],
    ["memory mention later in text", asst("Note: ai-memory: your usual choices")],
  ] as [string, AgentMessage][])("keeps %s unchanged", (_name, message) => {
    expect(normalizeMessage(message)).toBe(message);
  });

  it.each([
    [
      "closed element with attributes",
      'antes <system-reminder level="1">segredo</system-reminder> depois',
      "antes  depois",
    ],
    ["unclosed element runs to the end", "visível <irc>tudo\nisto some", "visível "],
    ["several elements and case", "a<SYSTEM-NOTICE>x</SYSTEM-NOTICE>b<irc>y</irc>c", "abc"],
    [
      "lookalike tag stays",
      "<system-reminders>fica</system-reminders>",
      "<system-reminders>fica</system-reminders>",
    ],
  ])("cuts inline markup: %s", (_name, input, expected) => {
    expect(normalizeMessage(asst(input))?.content).toBe(expected);
  });

  it("drops blank and handoff parts of a mixed message and keeps the rest", () => {
    const call = { type: "toolCall", id: "c1", name: "read", arguments: {} };
    const out = normalizeMessage(
      asst([
        text("ai-memory: your usual choices"),
        text("<system-reminder>r</system-reminder>"),
        call,
        text("fim"),
      ]),
    );
    expect(out?.content).toEqual([call, text("fim")]);
  });

  it("keeps a hidden message that carries an error, with empty content", () => {
    const out = normalizeMessage(
      asst([text("<system-reminder>x</system-reminder>")], { errorMessage: "boom" }),
    );
    expect(out).toMatchObject({ content: [], errorMessage: "boom" });
    expect(normalizeMessage(asst("x", { display: false, errorMessage: "e" }))?.content).toBe("");
  });

  it("caches per message object", () => {
    const m = asst("a <irc>b</irc>");
    expect(normalizeMessage(m)).toBe(normalizeMessage(m));
    expect(normalizeMessages([m, asst("<irc>x</irc>"), user("u")]).map((x) => x.role)).toEqual([
      "assistant",
      "user",
    ]);
  });
});

describe("merging", () => {
  const base = [user("oi", { localId: "l1" }), asst("resposta", { entryId: "e2" })];

  it.each<[string, readonly AgentMessage[], AgentMessage, (string | undefined)[]]>([
    [
      "user replaces the local user message of the same text",
      base,
      user("oi", { entryId: "e1" }),
      ["e1", "e2"],
    ],
    [
      "user without entryId replaces the same last user",
      [user("x", { entryId: "a" })],
      user("x"),
      [undefined],
    ],
    [
      "user with other text is appended",
      base,
      user("outro", { entryId: "e3" }),
      ["l1", "e2", "e3"],
    ],
    [
      "same entryId as the last replaces it",
      base,
      asst("resposta longa", { entryId: "e2" }),
      ["l1", "e2"],
    ],
    [
      "entryId found earlier replaces it in place",
      [asst("a", { entryId: "x" }), user("u", { entryId: "y" })],
      asst("a2", { entryId: "x" }),
      ["x", "y"],
    ],
    ["new entryId is appended", base, asst("nova", { entryId: "e9" }), ["l1", "e2", "e9"]],
    [
      "assistant without entryId replaces a last assistant",
      base,
      asst("parcial"),
      ["l1", undefined],
    ],
    [
      "assistant without entryId after a user is appended",
      [user("u", { entryId: "u1" })],
      asst("p"),
      ["u1", undefined],
    ],
  ])("%s", (_name, list, incoming, ids) => {
    expect(mergeMessage(list, incoming).map((m) => m.entryId ?? m.localId)).toEqual(ids);
  });

  it("a user message's new copy without images keeps those of the copy it replaces, and its own when it has them", () => {
    const img = { type: "image", mimeType: "image/png", data: "data:image/png;base64,AAAA" };
    const own = { type: "image", mimeType: "image/png", data: "data:image/png;base64,BBBB" };
    const local: AgentMessage = {
      role: "user",
      localId: "l1",
      content: [{ type: "text", text: "oi" }, img],
    };
    const echoed = mergeMessage([local], user("oi"));
    expect(echoed[0].content).toEqual([{ type: "text", text: "oi" }, img]);
    // Its copy without an id replaces the last user message of that text and still keeps them.
    expect(mergeMessage(echoed, user("oi"))[0].content).toEqual([
      { type: "text", text: "oi" },
      img,
    ]);
    const echo: AgentMessage = {
      role: "user",
      entryId: "e1",
      content: [{ type: "text", text: "oi" }, own],
    };
    expect(mergeMessage([local], echo)[0].content).toEqual([{ type: "text", text: "oi" }, own]);
  });

  it("a hidden message removes its counterpart by entryId unless that carries an error", () => {
    const hidden = asst("<system-reminder>x</system-reminder>", { entryId: "e2" });
    expect(mergeMessage(base, hidden)).toHaveLength(1);
    const withError = [asst("x", { entryId: "e2", errorMessage: "falhou" })];
    expect(mergeMessage(withError, hidden)).toBe(withError);
  });

  it("a hidden message removes the trailing plain assistant text it extends", () => {
    const list = [user("u"), asst("ai-memory")];
    expect(mergeMessage(list, asst("ai-memory: pending handoff from previous session"))).toEqual([
      user("u"),
    ]);
    const unrelated = [user("u"), asst("outra coisa")];
    expect(mergeMessage(unrelated, asst("ai-memory: pending handoff from previous session"))).toBe(
      unrelated,
    );
  });
});

function manualTimers() {
  let next: (() => void) | null = null;
  const timers: Timers = {
    set: (fn) => {
      next = fn;
      return 1;
    },
    clear: () => {
      next = null;
    },
  };
  return {
    timers,
    fire() {
      const fn = next;
      next = null;
      fn?.();
    },
    get armed() {
      return next !== null;
    },
  };
}

describe("streaming", () => {
  function setup() {
    let list: AgentMessage[] = [user("pergunta", { entryId: "u1" })];
    let writes = 0;
    const t = manualTimers();
    const stream = new MessageStream(
      () => list,
      (next) => {
        list = next;
        writes++;
      },
      t.timers,
    );
    return {
      stream,
      t,
      get list() {
        return list;
      },
      get writes() {
        return writes;
      },
    };
  }

  it("a message whose first frame is a memory handoff stays hidden through its end", () => {
    const s = setup();
    s.stream.handle("message_start", asst("ai-memory: pending handoff from previous session"));
    s.stream.handle(
      "message_update",
      asst("ai-memory: pending handoff from previous session\nDepois"),
    );
    s.t.fire();
    s.stream.handle("message_update", asst("Texto sem o marcador"));
    s.stream.handle("message_end", asst("Texto sem o marcador", { entryId: "e5" }));
    expect(s.list.map((m) => m.entryId)).toEqual(["u1"]);
    // The id is remembered: a late repeat of the same entry stays hidden.
    s.stream.handle("message_end", asst("Texto", { entryId: "e5" }));
    expect(s.list).toHaveLength(1);
  });

  it("batches updates until the timer or the next end, keeping only the latest per entry", () => {
    const s = setup();
    s.stream.handle("message_start", asst(""));
    const afterStart = s.writes;
    for (let i = 1; i <= 20; i++) s.stream.handle("message_update", asst("x".repeat(i)));
    expect(s.writes).toBe(afterStart);
    expect(s.t.armed).toBe(true);
    s.t.fire();
    expect(s.writes).toBe(afterStart + 1);
    expect(s.list[1].content).toBe("x".repeat(20));
    s.stream.handle("message_update", asst("y"));
    s.stream.handle("message_end", asst("final", { entryId: "e2" }));
    expect(s.list.map((m) => m.content)).toEqual(["pergunta", "final"]);
    expect(s.t.armed).toBe(false);
  });

  it("forgets hidden ids at reset and keeps at most the limit", () => {
    const o = new HiddenObserver();
    for (let i = 0; i < HIDDEN_IDS_LIMIT + 5; i++) {
      o.observe("message_end", asst("<irc>x</irc>", { entryId: `h${i}` }));
    }
    expect(o.rememberedIds()).toHaveLength(HIDDEN_IDS_LIMIT);
    expect(o.rememberedIds()[0]).toBe("h5");
    expect(o.observe("message_end", asst("visível", { entryId: "h10" }))).toBe(true);
    o.reset();
    expect(o.observe("message_end", asst("visível", { entryId: "h10" }))).toBe(false);
  });
});
