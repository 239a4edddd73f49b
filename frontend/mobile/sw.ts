// The phone page's offline shell: network first for this site's pages and
// files (the catalogue API never cached), the last good copy when offline.
interface LifeEvent extends Event {
  waitUntil(work: Promise<unknown>): void;
}
interface FetchEvent extends LifeEvent {
  request: Request;
  respondWith(answer: Promise<Response>): void;
}
// The page's type library is the window's: the worker's few members, typed here.
const worker = self as unknown as {
  addEventListener(type: "install" | "activate", fn: (e: LifeEvent) => void): void;
  addEventListener(type: "fetch", fn: (e: FetchEvent) => void): void;
  clients: { claim(): Promise<void> };
};
const CACHE = "velmo-mobile-shell-v2";
const SHELL = [
  "/mobile/",
  "/mobile/config.js",
  "/mobile/app.css",
  "/mobile/app.js",
  "/mobile/mobileSessionCrypto.js",
  "/mobile/manifest.webmanifest",
  "/branding/velmo-mark.svg",
  "/favicon.ico",
];

worker.addEventListener("install", (e) => {
  e.waitUntil(caches.open(CACHE).then((c) => c.addAll(SHELL)));
});

worker.addEventListener("activate", (e) => {
  e.waitUntil(
    caches
      .keys()
      .then((keys) => Promise.all(keys.filter((k) => k !== CACHE).map((k) => caches.delete(k))))
      .then(() => worker.clients.claim()),
  );
});

worker.addEventListener("fetch", (e) => {
  const url = new URL(e.request.url);
  if (e.request.method !== "GET" || url.origin !== location.origin) return;
  if (url.pathname.startsWith("/api/")) return;
  e.respondWith(
    fetch(e.request).then(
      async (res) => {
        if (res.ok && SHELL.includes(url.pathname)) {
          const cache = await caches.open(CACHE);
          await cache.put(e.request, res.clone());
        }
        return res;
      },
      async () => (await caches.match(e.request, { ignoreSearch: true })) ?? Response.error(),
    ),
  );
});
