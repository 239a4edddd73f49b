// The phone page: reads the pairing from the link's fragment, fetches the
// sealed catalogue with the read token, opens it with the key that never
// left the fragment, and lists the rooms grouped by folder. Refreshes at
// start, on "Atualizar", when shown again and every 10 s while shown; never
// two at once.
import {
  checkSnapshot,
  groupByFolder,
  importKey,
  isBase64UrlOf,
  open,
  serviceAddress,
  type Room,
} from "./mobileSessionCrypto.js";

const EVERY_MS = 10_000;
const T = {
  incomplete: "Este link de pareamento está incompleto. Gere um novo QR no Velmo Roruvo.",
  needsPairing: "Pareamento necessário",
  invalid: "Pareamento inválido",
  expired: "Este pareamento expirou ou foi revogado. Gere um novo QR no Velmo Roruvo.",
  tooMany: "Muitas consultas seguidas. Aguarde alguns segundos e tente novamente.",
  http: (s: number) => `Não foi possível atualizar as sessões (HTTP ${s}).`,
  network:
    "Não foi possível conectar ao catálogo. O servidor pode estar desatualizado ou não aceitar esta origem; atualize o serviço e tente novamente.",
  offline: "Sem conexão",
  waiting: "Aguardando conexão com o computador",
  synced: "Sincronizado agora",
  count: (n: number) => (n === 1 ? `${n} sessão disponível` : `${n} sessões disponíveis`),
  emptyTitle: "Nenhuma sessão compartilhada agora",
  emptyText: "Mantenha o Ruvo aberto no computador e tente atualizar em instantes.",
  noFolder: "Pasta não informada",
  noOrigin: "Origem não informada",
  noName: "Sessão Ruvo",
  noModel: "Modelo não informado",
  control: "Controle",
  view: "Leitura",
  openControl: "Abrir sessão com controle ↗",
  openView: "Abrir sessão para acompanhar ↗",
  input: "Aguardando sua resposta",
  busy: "Em execução",
  idle: "Em espera",
  active: "Ativa",
};

const $ = (id: string) => document.getElementById(id)!;
const state = $("state");
const notice = $("notice");
const count = $("count");
const list = $("list");
const refreshButton = $("refresh") as HTMLButtonElement;

function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  cls: string,
  text?: string,
): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function say(text: string | null) {
  notice.textContent = text ?? "";
  notice.hidden = text === null;
}

function roomState(r: Room): string {
  if (r.inputRequired) return T.input;
  if (r.busy === true) return T.busy;
  if (r.busy === false) return T.idle;
  return T.active;
}

function card(r: Room): HTMLElement {
  const c = el("article", "room");
  const head = el("div", "room__head");
  head.append(
    el("h3", "room__name", r.sessionName || T.noName),
    el("span", `room__badge room__badge--${r.access}`, r.access === "control" ? T.control : T.view),
  );
  const link = el("a", "room__open", r.access === "control" ? T.openControl : T.openView);
  link.href = r.url;
  link.target = "_blank";
  link.rel = "noopener noreferrer";
  c.append(
    head,
    el("p", "room__folder", r.cwd || T.noFolder),
    el("p", "room__line", `${r.model || T.noModel} · ${roomState(r)}`),
    link,
  );
  return c;
}

function show(rooms: Room[]) {
  list.replaceChildren();
  count.textContent = T.count(rooms.length);
  if (rooms.length === 0) {
    const empty = el("section", "empty");
    empty.append(el("h2", "empty__title", T.emptyTitle), el("p", "empty__text", T.emptyText));
    list.append(empty);
    return;
  }
  const sorted = [...rooms].sort((a, b) => b.updatedAt - a.updatedAt);
  for (const g of groupByFolder(sorted, (r) => r.cwd)) {
    const section = el("section", "group");
    const name = g.path.split(/[\\/]/).filter(Boolean).at(-1) || T.noFolder;
    section.append(
      el("h2", "group__name", name),
      el("p", "group__path", `${g.path || T.noOrigin} · ${g.items.length}`),
      ...g.items.map(card),
    );
    list.append(section);
  }
}

function fail(text: string) {
  list.replaceChildren();
  state.textContent = T.offline;
  count.textContent = T.waiting;
  say(text);
}

const pairing = new URLSearchParams(location.hash.slice(1));
const id = pairing.get("id");
const read = pairing.get("read");
const keyText = pairing.get("key");
let key: CryptoKey | null = null;
let running = false;

async function refresh(): Promise<void> {
  if (running || !key || !id || !read) return;
  running = true;
  refreshButton.disabled = true;
  try {
    const base = serviceAddress(
      String((globalThis as { RUVO_FEEDBACK_API_URL?: unknown }).RUVO_FEEDBACK_API_URL ?? ""),
    );
    // A plain-http service off this machine would carry the read token in clear.
    if (base === null) return fail(T.network);
    let res: Response;
    try {
      res = await fetch(`${base}/api/mobile/catalogs/${encodeURIComponent(id)}`, {
        headers: { authorization: `Bearer ${read}` },
        cache: "no-store",
        credentials: "omit",
      });
    } catch {
      return fail(T.network);
    }
    if (res.status === 404) return fail(T.expired);
    if (res.status === 429) return fail(T.tooMany);
    if (!res.ok) return fail(T.http(res.status));
    let body: unknown;
    try {
      body = await res.json();
    } catch {
      return fail(T.http(res.status));
    }
    try {
      const snapshot = checkSnapshot(await open((body as { snapshot?: unknown })?.snapshot, key));
      show(snapshot.rooms);
      state.textContent = T.synced;
      say(null);
    } catch (e) {
      fail((e as Error).message);
    }
  } finally {
    running = false;
    refreshButton.disabled = false;
  }
}

async function start() {
  if (!isBase64UrlOf(id, 24) || !isBase64UrlOf(read, 32) || !isBase64UrlOf(keyText, 32)) {
    state.textContent = T.needsPairing;
    refreshButton.disabled = true;
    say(T.incomplete);
    return;
  }
  try {
    key = await importKey(keyText, "decrypt");
  } catch (e) {
    state.textContent = T.invalid;
    refreshButton.disabled = true;
    say((e as Error).message);
    return;
  }
  refreshButton.addEventListener("click", () => void refresh());
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible") void refresh();
  });
  setInterval(() => {
    if (document.visibilityState === "visible") void refresh();
  }, EVERY_MS);
  await refresh();
}

if (location.protocol === "https:" && "serviceWorker" in navigator)
  void navigator.serviceWorker.register("/mobile/sw.js", { scope: "/mobile/" }).catch(() => {});
void start();
