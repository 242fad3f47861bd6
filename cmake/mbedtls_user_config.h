// Tavix's additions to the TLS library's default configuration. Sessions run on threads of
// their own and share one random generator, certificate and session cache, which the library
// guards only with its threading layer on.
#define MBEDTLS_THREADING_C
#define MBEDTLS_THREADING_PTHREAD
