import { describe, expect, it } from "vitest";
import { splitUrlAuth } from "../../lib/platform/url-auth";

const basic = (s: string) => "Basic " + Buffer.from(s, "utf8").toString("base64");

describe("splitUrlAuth", () => {
  it.each([
    ["percent-escaped @ in the password", "http://us%40er:p%40ss@h.example:8080/get.php?x=1", "http://h.example:8080/get.php?x=1", "us@er:p@ss"],
    ["user name only", "https://bob@h.example/", "https://h.example/", "bob:"],
    ["UTF-8 user name", "http://j%C3%B6rg:pw@h.example/a", "http://h.example/a", "jörg:pw"],
    ["undecodable escape is used as written", "http://u:%E0%A4%A@h.example/", "http://h.example/", "u:%E0%A4%A"],
    ["upper-case scheme is normalised", "HTTP://u:p@H.Example/x", "http://h.example/x", "u:p"],
    // The URL parser refuses these; the lenient form reads everything up to the last "@" as user-info.
    ["unescaped # in the password", "http://user:pa#ss@h.example:8080/get.php", "http://h.example:8080/get.php", "user:pa#ss"],
    ["unescaped / in the password", "http://user:a/b@h.example/p?q", "http://h.example/p?q", "user:a/b"],
    ["unescaped ? and @ in the password", "https://u:x?y@z@h.example/", "https://h.example/", "u:x?y@z"],
  ])("%s", (_name, input, url, creds) => {
    expect(splitUrlAuth(input)).toEqual({ url, authorization: basic(creds) });
  });

  it.each([
    ["no credentials", "http://h.example/x"],
    ["rtsp with credentials", "rtsp://u:p@cam.example/stream"],
    ["not an address", "not a url @ all"],
    ["empty", ""],
    // Lenient form: an authority that looks like a dotted host and a non-numeric port is not user-info.
    ["dotted host, colon and non-digits", "http://host.example:ab#c@x/"],
    ["port above 65535 before the @", "http://user:99999#x@h.example/"],
    // "#" starts the fragment here, so the parser sees host "user" and port 12345: nothing to split.
    ["numeric port before the fragment", "http://user:12345#x@h.example/"],
  ])("%s is left unchanged", (_name, input) => {
    expect(splitUrlAuth(input)).toEqual({ url: input, authorization: null });
  });
});
