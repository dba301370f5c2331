// Runs as soon as Firefox starts: asks the results host (a test-only native host) for the
// steps of this run, takes each one, and hands back what happened. The steps are the extension's
// two ways to reach a host: sendNativeMessage (one host per message) and connectNative (one
// host for the port's life).
const RESULTS = "com.quill.results";

const send = (host, message) => browser.runtime.sendNativeMessage(host, message);

// One port for every message; the replies once there is one for each.
const converse = (host, messages) =>
  new Promise((resolve, reject) => {
    const port = browser.runtime.connectNative(host);
    const replies = [];
    port.onMessage.addListener((reply) => {
      replies.push(reply);
      if (replies.length === messages.length) {
        port.disconnect();
        resolve(replies);
      }
    });
    port.onDisconnect.addListener((p) => reject(new Error(p.error?.message ?? "disconnected")));
    for (const message of messages) port.postMessage(message);
  });

async function take(step) {
  try {
    if (step.how === "send") return { reply: await send(step.host, step.message) };
    return { reply: await converse(step.host, step.messages) };
  } catch (error) {
    return { error: String(error.message ?? error) };
  }
}

(async () => {
  let results;
  try {
    const plan = await send(RESULTS, { type: "plan" });
    results = [];
    for (const step of plan.steps) results.push(await take(step));
  } catch (error) {
    results = { failed: String(error.message ?? error) };
  }
  await send(RESULTS, { type: "results", results });
})();
