// What the browser test evaluates in this worker: the extension's two ways to reach the host.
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
