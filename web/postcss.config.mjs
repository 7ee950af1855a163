// The page build (Vite inside Astro) runs the stylesheets through Tailwind and Autoprefixer.
export default {
  plugins: {
    tailwindcss: {},
    autoprefixer: {},
  },
};
