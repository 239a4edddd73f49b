// The phone page in headless Chromium: served over HTTPS by the fake feedback service with a
// certificate of an authority made for this run and trusted through an NSS database in a
// temporary HOME, so the page is a secure context and registers its worker. Catalogues are
// sealed here with Node's own AES-GCM under the page's label, so the page's opening is checked
// against an independent sealing. Screenshots go to VELMO_E2E_ARTIFACTS.
// Run: node --test frontend/e2e/mobile.test.mjs (after `npm run build`)
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createCipheriv, randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";

import { freePort, textOf, waitFor, WebDriver, reloadPage } from "../../tests/e2e/webdriver.mjs";
import { startFeedbackService } from "./feedbackService.mjs";

const FRONTEND = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const WEB = process.env.VELMO_WEB_DIR || join(FRONTEND, "..", "web");
const ARTIFACTS = process.env.VELMO_E2E_ARTIFACTS || process.cwd();
const { SNAPSHOT_CONTEXT, ENVELOPE_PREFIX } = await import(
  pathToFileURL(join(WEB, "mobile", "mobileSessionCrypto.js")).href
);

/** A certificate authority for this run, a server certificate for 127.0.0.1, and a HOME trusting it. */
function trustedCertificate(dir) {
  const run = (...args) => execFileSync("openssl", args, { cwd: dir, stdio: "pipe" });
  run(
    "req",
    "-x509",
    "-newkey",
    "rsa:2048",
    "-nodes",
    "-days",
    "1",
    "-subj",
    "/CN=Velmo test CA",
    "-addext",
    "basicConstraints=critical,CA:TRUE",
    "-addext",
    "keyUsage=critical,keyCertSign,cRLSign",
    "-keyout",
    "ca.key",
    "-out",
    "ca.pem",
  );
  run(
    "req",
    "-newkey",
    "rsa:2048",
    "-nodes",
    "-subj",
    "/CN=127.0.0.1",
    "-keyout",
    "srv.key",
    "-out",
    "srv.csr",
  );
  writeFileSync(
    join(dir, "ext.cnf"),
    "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n",
  );
  run(
    "x509",
    "-req",
    "-in",
    "srv.csr",
    "-CA",
    "ca.pem",
    "-CAkey",
    "ca.key",
    "-CAcreateserial",
    "-days",
    "1",
    "-extfile",
    "ext.cnf",
    "-out",
    "srv.pem",
  );
  const home = join(dir, "home");
  const nss = join(home, ".pki", "nssdb");
  mkdirSync(nss, { recursive: true });
  execFileSync("certutil", ["-d", `sql:${nss}`, "-N", "--empty-password"]);
  execFileSync("certutil", [
    "-d",
    `sql:${nss}`,
    "-A",
    "-t",
    "C,,",
    "-n",
    "velmo-test-ca",
    "-i",
    join(dir, "ca.pem"),
  ]);
  return {
    home,
    tls: { key: readFileSync(join(dir, "srv.key")), cert: readFileSync(join(dir, "srv.pem")) },
  };
}

const b64 = (bytes) => Buffer.from(bytes).toString("base64url");
function seal(snapshot, key) {
  const iv = randomBytes(12);
  const c = createCipheriv("aes-256-gcm", key, iv);
  c.setAAD(Buffer.from(SNAPSHOT_CONTEXT, "ascii"));
  const body = Buffer.concat([c.update(JSON.stringify(snapshot), "utf8"), c.final()]);
  return ENVELOPE_PREFIX + b64(Buffer.concat([iv, body, c.getAuthTag()]));
}
const room = (i, extra = {}) => ({
  instanceId: `inst-${i}`,
  generation: 0,
  sessionName: `Sessão ${i}`,
  cwd: i % 2 ? "/home/ana/app" : "/home/ana/site",
  model: "modelo-x",
  busy: i === 1,
  inputRequired: false,
  access: i === 1 ? "control" : "view",
  updatedAt: 1_760_000_000_000 + i,
  url: `https://collab.example/r/${i}#cap=${i}`,
  ...extra,
});

/** A catalogue held by the service, and the phone link to it. */
function pair(svc, rooms) {
  const key = randomBytes(32);
  const c = {
    id: b64(randomBytes(24)),
    readToken: b64(randomBytes(32)),
    writeToken: b64(randomBytes(32)),
  };
  const snapshot = seal({ version: 1, publishedAt: Date.now(), rooms }, key);
  svc.catalogs.set(c.id, { ...c, snapshot });
  const fragment = new URLSearchParams({ id: c.id, read: c.readToken, key: b64(key) });
  return { ...c, link: `${svc.url}/mobile/#${fragment}` };
}

async function screenshot(wd, name) {
  const r = await wd.raw("GET", `/session/${wd.session}/screenshot`);
  writeFileSync(join(ARTIFACTS, name), Buffer.from(r.value ?? r, "base64"));
}

describe("phone page in Chromium", { timeout: 150_000 }, () => {
  let dir;
  let svc;
  let wd;
  let port;

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    dir = mkdtempSync(join(tmpdir(), "velmo-mobile-"));
    const { home, tls } = trustedCertificate(dir);
    port = await freePort();
    svc = await startFeedbackService({ port, tls, site: WEB });
    svc.tls = tls;
    wd = await WebDriver.startChromium({ env: { HOME: home } });
    await wd.setWindowRect({ width: 390, height: 844 });
  });

  after(async () => {
    await wd?.quit();
    await svc?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const open = async (link) => {
    await wd.navigate("about:blank");
    await wd.navigate(link);
    await waitFor(() => textOf(wd, "#state").then((t) => t !== "" && t), "the page's state");
  };

  test("decrypts and lists the rooms, newest first, grouped by folder", async () => {
    const p = pair(svc, [room(0), room(1), room(2)]);
    await open(p.link);
    await waitFor(async () => (await textOf(wd, "#state")) === "Sincronizado agora", "the sync");
    assert.equal(await textOf(wd, "#count"), "3 sessões disponíveis");
    const groups = await wd.execute(
      `return [...document.querySelectorAll(".group")].map((g) => [g.querySelector(".group__name").textContent, [...g.querySelectorAll(".room__name")].map((n) => n.textContent)]);`,
    );
    assert.deepEqual(groups, [
      ["site", ["Sessão 2", "Sessão 0"]],
      ["app", ["Sessão 1"]],
    ]);
    const links = await wd.execute(
      `return [...document.querySelectorAll(".room__open")].map((a) => [a.textContent, a.rel, a.target]);`,
    );
    assert.deepEqual(links[2], ["Abrir sessão com controle ↗", "noopener noreferrer", "_blank"]);
    const get = svc.requests.findLast((r) => r.method === "GET" && r.path.startsWith("/api/"));
    assert.equal(get.headers.authorization, `Bearer ${p.readToken}`);
    assert.equal(get.headers.origin ?? null, null); // same origin: no CORS needed
    await screenshot(wd, "phone-page-390x844.png");
  });

  for (const [what, change, text] of [
    [
      "a key of 42 characters",
      (p) => p.link.replace(/key=([^&]+)/, (_, k) => `key=${k.slice(1)}`),
      "Este link de pareamento está incompleto. Gere um novo QR no Velmo Roruvo.",
    ],
    [
      "a revoked catalogue",
      (p) => (svc.catalogs.delete(p.id), p.link),
      "Este pareamento expirou ou foi revogado. Gere um novo QR no Velmo Roruvo.",
    ],
  ]) {
    test(`${what} shows its text`, async () => {
      const p = pair(svc, [room(0)]);
      await open(change(p));
      await waitFor(async () => (await textOf(wd, "#notice")) === text, text);
      if (what.startsWith("a key"))
        assert.equal(await wd.execute(`return document.querySelector("#refresh").disabled;`), true);
      else assert.equal(await textOf(wd, "#state"), "Sem conexão");
    });
  }

  test("a snapshot of 101 rooms is refused", async () => {
    const p = pair(
      svc,
      Array.from({ length: 101 }, (_, i) => room(i)),
    );
    await open(p.link);
    await waitFor(
      async () =>
        (await textOf(wd, "#notice")) ===
        "O catálogo de sessões está inválido ou excede o limite de salas.",
      "the refusal",
    );
    assert.equal(await wd.execute(`return document.querySelectorAll(".room").length;`), 0);
  });

  test("with the service stopped, a reload still shows the shell from the worker's cache", async () => {
    const p = pair(svc, [room(0)]);
    await open(p.link);
    await waitFor(
      () =>
        wd.executeAsync(
          `navigator.serviceWorker.ready.then(() => arguments[0](!!navigator.serviceWorker.controller || "ready"));`,
        ),
      "the worker",
    );
    // A load under the worker's control fills the cache through it.
    await reloadPage(wd, "#state");
    await waitFor(() => wd.execute(`return !!navigator.serviceWorker.controller;`), "control");
    await svc.close();
    await reloadPage(wd, "#refresh");
    assert.equal(await wd.execute(`return document.title;`), "Sessões no celular · Velmo");
    await waitFor(
      async () =>
        (await textOf(wd, "#notice"))?.startsWith("Não foi possível conectar ao catálogo."),
      "the connection text",
    );
    svc = await startFeedbackService({ port, tls: svc.tls, site: WEB });
  });
});
