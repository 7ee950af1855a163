// The script the hidden view runs at the start of every top-level document,
// after the host bridge and before the page's own scripts. It reports the
// HLS and DASH manifests the page requests (fetch, XMLHttpRequest, resource
// timing), the page icon, and requests for a DRM key system; for five seconds
// it clicks what looks like a play button and plays the page's videos.
#include "sniffer/sniffer.hpp"

namespace tolva::sniffer {

// The wrappers report first and then call the page's original function with its own arguments, and
// errors in reporting are swallowed, so page requests go on. The reported set sends an address
// once per document, however many of the three sources see it. "/a/master.m3u8?x=1" matches by its
// ending; an address containing "mpegurl" or "dash" matches too. The buffered observer also
// delivers requests made before it was registered. The placeholder becomes a bare number literal,
// so the text is not valid script until it is replaced. The sequence )JS" would end the C++
// string.
const std::string_view SNIFFER_INIT_SCRIPT = R"JS((function () {
  try {
    if (window.__xtSnifferInstalled) return;
    window.__xtSnifferInstalled = true;

    var sniffGeneration = %%GENERATION%%;
    var host = window.__XT_HOST__;
    var reported = new Set();
    var userAgent = navigator.userAgent;
    var faviconReported = false;
    var nudgeCount = 0;

    function invoke(cmd, args) {
      try {
        var p = host && host.invoke(cmd, args);
        if (p && typeof p.catch === "function") p.catch(function () {});
      } catch (e) {}
    }

    function reportFavicon() {
      if (faviconReported) return;
      try {
        var link = document.querySelector(
          "link[rel~='icon'], link[rel='shortcut icon'], link[rel='apple-touch-icon']");
        var href = link && link.href ? link.href : location.origin + "/favicon.ico";
        faviconReported = true;
        invoke("sniff_report", { candidatesJson: "[]", favicon: href, generation: sniffGeneration });
      } catch (e) {}
    }

    function looksLikeManifest(url) {
      return /\.(m3u8|mpd)(?:[?#]|$)/i.test(url) || /mpegurl|dash/i.test(url);
    }

    function report(url) {
      if (!url || typeof url !== "string") url = url ? String(url) : "";
      if (!url || reported.has(url) || !looksLikeManifest(url)) return;
      reported.add(url);
      try {
        invoke("sniff_report", {
          candidatesJson: JSON.stringify([{ url: url, userAgent: userAgent, referer: location.href }]),
          generation: sniffGeneration,
        });
      } catch (e) {}
    }

    function nudge() {
      var selectors = [
        'button[class*="play" i]',
        '[class*="play-button" i]',
        '[aria-label*="play" i]',
        ".vjs-big-play-button",
        ".jw-icon-playback",
      ];
      try {
        for (var i = 0; i < selectors.length; i++) {
          var found = document.querySelectorAll(selectors[i]);
          for (var j = 0; j < found.length; j++) {
            try { found[j].click(); } catch (e) {}
          }
        }
      } catch (e) {}
      try {
        var videos = document.querySelectorAll("video");
        for (var k = 0; k < videos.length; k++) {
          try {
            var played = videos[k].play();
            if (played && typeof played.catch === "function") played.catch(function () {});
          } catch (e) {}
        }
      } catch (e) {}
    }

    if (document.readyState === "loading") {
      document.addEventListener("DOMContentLoaded", reportFavicon);
    } else {
      reportFavicon();
    }

    if (typeof window.fetch === "function") {
      var originalFetch = window.fetch;
      window.fetch = function (input) {
        try { report(typeof input === "string" ? input : input && input.url); } catch (e) {}
        return originalFetch.apply(this, arguments);
      };
    }

    if (window.XMLHttpRequest && XMLHttpRequest.prototype.open) {
      var originalOpen = XMLHttpRequest.prototype.open;
      XMLHttpRequest.prototype.open = function (method, url) {
        try { report(url); } catch (e) {}
        return originalOpen.apply(this, arguments);
      };
    }

    if (typeof window.PerformanceObserver === "function") {
      try {
        var observer = new PerformanceObserver(function (list) {
          var entries = list.getEntries();
          for (var i = 0; i < entries.length; i++) {
            try { report(entries[i].name); } catch (e) {}
          }
        });
        observer.observe({ type: "resource", buffered: true });
      } catch (e) {}
    }

    if (navigator.requestMediaKeySystemAccess) {
      var originalRequestMediaKeySystemAccess = navigator.requestMediaKeySystemAccess;
      navigator.requestMediaKeySystemAccess = function () {
        try { invoke("sniff_report_drm", { generation: sniffGeneration }); } catch (e) {}
        return originalRequestMediaKeySystemAccess.apply(navigator, arguments);
      };
    }

    var timer = setInterval(function () {
      nudge();
      reportFavicon();
      nudgeCount += 1;
      if (nudgeCount >= 5) clearInterval(timer);
    }, 1000);
  } catch (e) {}
})();
)JS";

}  // namespace tolva::sniffer
