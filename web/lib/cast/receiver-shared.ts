// Text helpers shared by the receiver page and the receiver settings card.

function addressClass(a: string): number {
  if (a.startsWith("169.254.")) return 5;
  if (a.startsWith("192.168.")) return 0;
  if (a.startsWith("10.")) return 1;
  const m = /^172\.(\d+)\./.exec(a);
  if (m && Number(m[1]) >= 16 && Number(m[1]) <= 31) return 2;
  return isDottedQuad(a) ? 3 : 4;
}

const isDottedQuad = (a: string) => /^\d+\.\d+\.\d+\.\d+$/.test(a);

/** This machine's addresses, the ones a TV on the same network is likeliest to reach first. */
export function rankReceiverAddresses(addresses: string[]): string[] {
  const sorted = addresses
    .map((a, i) => ({ a, i, c: addressClass(a) }))
    .sort((x, y) => x.c - y.c || x.i - y.i)
    .map((x) => x.a);
  return sorted.some(isDottedQuad) ? sorted.filter(isDottedQuad) : sorted;
}

export function formatReceiverAddress(host: string, port?: number | null): string {
  return port ? `${host}:${port}` : host;
}

export function formatPairCode(code: string | null | undefined): string {
  if (code === null || code === undefined) return "";
  return code.length === 6 ? `${code.slice(0, 3)} ${code.slice(3)}` : code;
}
