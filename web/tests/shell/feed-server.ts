// A release feed on 127.0.0.1 with CORS headers, whose answer a test sets.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";

export interface FeedServer {
  url: string;
  requests: number;
  status: number;
  body: unknown;
  delayMs: number;
  close(): Promise<void>;
}

export async function startFeedServer(): Promise<FeedServer> {
  let server: Server;
  const feed: FeedServer = {
    url: "",
    requests: 0,
    status: 200,
    body: {},
    delayMs: 0,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
  server = createServer((req, res) => {
    if (req.method === "OPTIONS") {
      res.writeHead(204, { "access-control-allow-origin": "*", "access-control-allow-headers": "*" });
      res.end();
      return;
    }
    feed.requests++;
    const send = () => {
      res.writeHead(feed.status, { "content-type": "application/json", "access-control-allow-origin": "*" });
      res.end(typeof feed.body === "string" ? feed.body : JSON.stringify(feed.body));
    };
    if (feed.delayMs) setTimeout(send, feed.delayMs);
    else send();
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  feed.url = `http://127.0.0.1:${(server.address() as AddressInfo).port}/releases/latest.json`;
  return feed;
}

/** A host stand-in: answers by command from `answers`, records every call. */
export function recordingHost(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  window.__XT_HOST__ = {
    invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
      if (!cmd.startsWith("plugin:log|") && !cmd.startsWith("plugin:credentials|")) calls.push([cmd, args]);
      const answer = answers[cmd];
      if (!answer) throw `Command ${cmd} not found`;
      return answer(args);
    },
    listen: async () => () => {},
    windowLabel: "main",
    webviewLabel: "main",
  };
  return calls;
}

export function setUserAgent(ua: string): void {
  Object.defineProperty(window.navigator, "userAgent", { value: ua, configurable: true });
}
