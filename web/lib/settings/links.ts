// Outside addresses of the settings page's About and Help groups. They are
// build settings (PUBLIC_XT_*), empty unless the build names them; an element
// whose address is empty is hidden.

function setting(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

const env = (import.meta.env ?? {}) as Record<string, unknown>;

export const SETTINGS_LINKS = Object.freeze({
  issues: setting(env.PUBLIC_XT_ISSUES_URL),
  feedback: setting(env.PUBLIC_XT_FEEDBACK_URL),
  community: setting(env.PUBLIC_XT_COMMUNITY_URL),
  sponsors: setting(env.PUBLIC_XT_DONATE_SPONSORS_URL),
  kofi: setting(env.PUBLIC_XT_DONATE_KOFI_URL),
  paypal: setting(env.PUBLIC_XT_DONATE_PAYPAL_URL),
  creditName: setting(env.PUBLIC_XT_CREDIT_NAME),
  creditAuthor: setting(env.PUBLIC_XT_CREDIT_AUTHOR),
  creditUrl: setting(env.PUBLIC_XT_CREDIT_URL),
  downloadPage: setting(env.PUBLIC_XT_DOWNLOAD_PAGE_URL),
  ffmpegSite: setting(env.PUBLIC_XT_LICENSE_FFMPEG_URL),
  lgplText: setting(env.PUBLIC_XT_LICENSE_LGPL_URL),
  oflText: setting(env.PUBLIC_XT_LICENSE_OFL_URL),
  tmdbSite: setting(env.PUBLIC_XT_ATTRIBUTION_TMDB_URL),
  tvdbSite: setting(env.PUBLIC_XT_ATTRIBUTION_TVDB_URL),
  tvdbSubscribe: setting(env.PUBLIC_XT_ATTRIBUTION_TVDB_SUBSCRIBE_URL),
});

/** Only http(s) addresses reach a link; anything else counts as unset. */
export function linkOrEmpty(url: string): string {
  try {
    const u = new URL(url);
    return u.protocol === "https:" || u.protocol === "http:" ? u.href : "";
  } catch {
    return "";
  }
}
