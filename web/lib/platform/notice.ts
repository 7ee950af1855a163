// A short notice for the user from a module that shows no interface of its own
// (the data layer): announced as a window event, shown by the page's toast
// stack, which every desktop and TV page loads.

export const USER_NOTICE_EVENT = "xt:user-notice";

export interface UserNotice {
  title: string;
  description?: string;
  variant?: "default" | "success" | "warn" | "error";
}

/** Announces a notice; a page without a toast stack shows nothing. */
export function announceNotice(notice: UserNotice): void {
  if (typeof window === "undefined") return;
  window.dispatchEvent(new CustomEvent<UserNotice>(USER_NOTICE_EVENT, { detail: notice }));
}
