// Utility classes generated from the theme tokens of styles/global.css. Colours
// resolve to the token custom properties, so light/dark and the accent switch
// with the root's color-scheme and data-accent; opacity modifiers (border-line/60)
// mix the token with transparent.
import plugin from "tailwindcss/plugin.js";

const token = (name) => `color-mix(in oklch, var(${name}) calc(<alpha-value> * 100%), transparent)`;

/** @type {import("tailwindcss").Config} */
export default {
  content: [
    "./pages/**/*.{astro,html,js,ts,svelte}",
    "./components/**/*.{astro,html,js,ts,svelte}",
    "./layouts/**/*.{astro,html,js,ts,svelte}",
    "./lib/**/*.ts",
    // Dictionary texts inserted as markup carry utility classes too.
    "./locales/**/*.ts",
  ],
  theme: {
    screens: {
      sm: "40em",
      md: "48em",
      lg: "64em",
      xl: "80em",
      "2xl": "96em",
      "landscape-phone": { raw: "(orientation: landscape) and (max-height: 500px)" },
      short: { raw: "(max-height: 600px)" },
      coarse: { raw: "(pointer: coarse)" },
    },
    borderRadius: {
      none: "0",
      xs: "0.125rem",
      sm: "0.25rem",
      DEFAULT: "0.25rem",
      md: "0.375rem",
      lg: "0.5rem",
      xl: "0.75rem",
      "2xl": "1rem",
      full: "9999px",
    },
    extend: {
      colors: {
        bg: token("--color-bg"),
        surface: { DEFAULT: token("--color-surface"), 2: token("--color-surface-2"), 3: token("--color-surface-3") },
        line: { DEFAULT: token("--color-line"), soft: token("--color-line-soft") },
        fg: { DEFAULT: token("--color-fg"), 2: token("--color-fg-2"), 3: token("--color-fg-3") },
        ok: token("--color-ok"),
        warn: token("--color-warn"),
        bad: token("--color-bad"),
        accent: { DEFAULT: token("--color-accent"), soft: "var(--color-accent-soft)" },
        "on-accent": token("--color-on-accent"),
      },
      fontFamily: {
        sans: ["var(--font-sans)"],
        serif: ["var(--font-serif)"],
        mono: ["var(--font-mono)"],
      },
      fontSize: {
        "2xs": ["0.6875rem", { lineHeight: "1.3" }],
        label: ["0.625rem", { lineHeight: "1.2", letterSpacing: "0.06em" }],
        eyebrow: ["0.6875rem", { lineHeight: "1.2", letterSpacing: "0.22em" }],
      },
      spacing: {
        titlebar: "var(--xt-titlebar-h)",
        rail: "var(--xt-rail-w)",
        "rail-expanded": "var(--xt-rail-w-expanded)",
        touch: "var(--xt-touch-target)",
      },
      minHeight: { touch: "var(--xt-touch-target)", tab: "var(--xt-tabbar-item-h)" },
      minWidth: { touch: "var(--xt-touch-target)" },
      transitionTimingFunction: { standard: "var(--xt-ease)" },
      zIndex: { glide: "60" },
    },
  },
  // The utilities' own custom properties (--tw-shadow, --tw-ring-*, --tw-translate-*, ...)
  // are given defaults only on the elements whose classes use them, not on every
  // element through a universal rule: thirty properties set on each element made
  // every style recalculation copy the whole inherited set of custom properties.
  experimental: { optimizeUniversalDefaults: true },
  plugins: [
    plugin(({ addVariant }) => {
      addVariant("tv", ":root[data-tv] &");
      addVariant("perf", ':root[data-perf-mode="on"] &');
      addVariant("rail-expanded", "@media (min-width: 64em) { :root:not([data-sidebar-collapsed]) & }");
    }),
  ],
};
