for (;;) {
  // never yields
}
