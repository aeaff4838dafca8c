// The account's status answer.
#include "fuzz.h"
#include "serve/auth_calls.h"

// Input that does not parse passes; a parsed answer is checked in both directions.
FUZZ_TARGET(account) {
  if (const auto answer = serve::auth::parse_status(bytes))
    fuzz::expect(answer->signed_in == answer->status.has_value(),
                 "an account's details come exactly with a sign-in");
}
