// Compiles the shared precompiled headers; no code of its own.
