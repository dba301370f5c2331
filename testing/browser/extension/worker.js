// What the browser tests evaluate in this worker: the extension's two ways to reach the host.
self.send = (message, host = "com.quill.host") =>
  chrome.runtime.sendNativeMessage(host, message);

// One port for all messages; resolves with the replies once there is one for each.
self.converse = (messages) =>
  new Promise((resolve, reject) => {
    const port = chrome.runtime.connectNative("com.quill.host");
    const replies = [];
    port.onMessage.addListener((reply) => {
      replies.push(reply);
      if (replies.length === messages.length) {
        port.disconnect();
        resolve(replies);
      }
    });
    port.onDisconnect.addListener(() =>
      reject(new Error(chrome.runtime.lastError?.message ?? "disconnected")));
    for (const message of messages) port.postMessage(message);
  });

// A port the test steps through: open() gives its number, post() resolves with the next reply,
// close() disconnects it. The test can change the world between two messages.
const ports = new Map();
let portsOpened = 0;

self.open = (host = "com.quill.host") => {
  const id = ++portsOpened;
  const state = { port: chrome.runtime.connectNative(host), waiting: [] };
  state.port.onMessage.addListener((reply) => state.waiting.shift()?.resolve(reply));
  state.port.onDisconnect.addListener(() => {
    const error = new Error(chrome.runtime.lastError?.message ?? "disconnected");
    for (const waiter of state.waiting.splice(0)) waiter.reject(error);
  });
  ports.set(id, state);
  return id;
};

self.post = (id, message) =>
  new Promise((resolve, reject) => {
    const state = ports.get(id);
    state.waiting.push({ resolve, reject });
    state.port.postMessage(message);
  });

self.close = (id) => {
  ports.get(id).port.disconnect();
  ports.delete(id);
};

// Milliseconds of each sendNativeMessage round trip, timed here so that the test's own
// channel to the browser is not in the figures.
self.roundTrips = async (host, message, count) => {
  const times = [];
  for (let i = 0; i < count; ++i) {
    const start = performance.now();
    await chrome.runtime.sendNativeMessage(host, message);
    times.push(performance.now() - start);
  }
  return times;
};
