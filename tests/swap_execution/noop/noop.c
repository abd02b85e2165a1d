// The aggregator's stand-in for the swap execution test: succeeds without reading its input.
unsigned long long entrypoint(const unsigned char *input) {
  (void)input;
  return 0;
}
