# Sources compiled on their own rather than in their target's unity batches: each defines a
# file-local name (a helper, a type or a using-directive) that another source of its target
# defines or contradicts, so the two cannot share a translation unit.
set(ORVALIS_UNITY_ALONE
  src/app/dna/ops.cpp
  src/app/downloads/ops.cpp
  src/app/duplex/ops.cpp
  src/app/examples/ops.cpp
  src/data/catalog_fast.cpp
  src/views/finetune/page.cpp
  src/views/integrations/page.cpp
  src/views/import/panel.cpp
  tests/serve/chat_sse_test.cpp
  tests/serve/chat_stream_test.cpp
  tests/serve/residents_test.cpp
  tests/serve/translate_calls_test.cpp
  tests/views/update_sweep_test.cpp
)
