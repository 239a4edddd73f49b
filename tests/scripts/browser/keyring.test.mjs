// The managed browser on a desktop session whose keyring would ask for a password: a private
// session bus with gnome-keyring (tests/auto_router/with_keyring.sh), its login collection locked
// and then gone, and an X display where the keyring's password window would appear and wait. Any
// call to the Secret Service from the browser is caught by a monitor on the same bus.
// Run: xvfb-run -a dbus-run-session -- sh tests/auto_router/with_keyring.sh node --test <this file>
// (the screen outside the bus: the password window is started by the bus, with its environment).
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { after, before, describe, test } from "node:test";

import { action, startHost, startPageServer, until } from "./browser.mjs";

const SECRETS = "org.freedesktop.secrets";
const SERVICE_PATH = "/org/freedesktop/secrets";
const LOGIN_PATH = "/org/freedesktop/secrets/collection/login";
const SENTINEL = "velmo-keyring-test-sentinel";

/**
 * One call to the Secret Service through gdbus; its reply as gdbus prints it.
 * @param {string} objectPath
 * @param {string} method
 * @param {string[]} args
 */
function secretsCall(objectPath, method, ...args) {
  return execFileSync(
    "gdbus",
    [
      "call",
      "--session",
      "--dest",
      SECRETS,
      "--object-path",
      objectPath,
      "--method",
      method,
      ...args,
    ],
    { encoding: "utf8" },
  ).trim();
}

// Every message sent to the Secret Service or to the desktop portal (whose Secret interface is the
// other road to a keyring), as dbus-monitor prints them; ready once the monitor is in place.
async function startMonitor() {
  const monitor = spawn(
    "dbus-monitor",
    ["--session", `destination='${SECRETS}'`, "destination='org.freedesktop.portal.Desktop'"],
    { stdio: ["ignore", "pipe", "inherit"] },
  );
  let output = "";
  monitor.stdout.setEncoding("utf8");
  monitor.stdout.on("data", (chunk) => (output += chunk));
  // Becoming a monitor drops the connection's own name: the rules are in force from then on.
  await until(() => {
    assert.equal(monitor.exitCode, null, "dbus-monitor ended");
    return output.includes("member=NameLost");
  });
  return {
    // The calls made by anyone but the test itself, up to a marker call sent now.
    async othersCalls() {
      secretsCall(SERVICE_PATH, "org.freedesktop.Secret.Service.ReadAlias", SENTINEL);
      await until(() => output.includes(SENTINEL));
      // Each call's header line, and the line after it, where its first argument is printed.
      const calls = [
        ...output.matchAll(/^method call .* sender=(\S+) .* member=(\S+)(?=\n(.*))/gm),
      ];
      const marker = calls.find((call) => call[3].includes(SENTINEL));
      assert.ok(marker);
      return calls.filter((call) => call[1] !== marker[1]).map((call) => call[2]);
    },
    stop: () => monitor.kill(),
  };
}

describe("the managed browser and a keyring that would prompt", () => {
  let pages;
  before(async () => {
    assert.equal(
      process.env.VELMO_TEST_KEYRING,
      "1",
      "run under tests/auto_router/with_keyring.sh (dbus-run-session and gnome-keyring)",
    );
    assert.ok(process.env.DISPLAY, "the keyring's password window needs a screen: run under Xvfb");
    execFileSync("gdbus", ["wait", "--session", SECRETS]);
    // Chromium picks its password store by the desktop it runs on; on GNOME it is the keyring.
    process.env.XDG_CURRENT_DESKTOP = "GNOME";
    pages = await startPageServer();
  });
  after(() => pages.close());

  const keyrings = [
    {
      name: "a locked login keyring",
      prepare() {
        secretsCall(SERVICE_PATH, "org.freedesktop.Secret.Service.Lock", `['${LOGIN_PATH}']`);
        const locked = secretsCall(
          LOGIN_PATH,
          "org.freedesktop.DBus.Properties.Get",
          "org.freedesktop.Secret.Collection",
          "Locked",
        );
        assert.equal(locked, "(<true>,)");
      },
    },
    {
      name: "no login keyring yet",
      prepare() {
        secretsCall(LOGIN_PATH, "org.freedesktop.Secret.Collection.Delete");
        const alias = secretsCall(
          SERVICE_PATH,
          "org.freedesktop.Secret.Service.ReadAlias",
          "default",
        );
        assert.equal(alias, "(objectpath '/',)");
      },
    },
  ];
  for (const keyring of keyrings) {
    test(`with ${keyring.name}, a page opens and the Secret Service is never asked`, async () => {
      keyring.prepare();
      const monitor = await startMonitor();
      const host = await startHost();
      try {
        const reply = await action(host, "navigate", { url: `${pages.base}/form` });
        assert.deepEqual(
          [reply.status, reply.body.title],
          [200, "form"],
          JSON.stringify(reply.body),
        );
        assert.deepEqual((await action(host, "stop")).body, { running: false });
        assert.deepEqual(await monitor.othersCalls(), []);
      } finally {
        await host.stop();
        monitor.stop();
      }
    });
  }
});
