#include "driver/library_hooks/sha256_process.h"

#include "driver/library_hooks/sha256_shani.h"
#include "driver/processor/cpu_features.h"
#include "driver/processor/vector_state.h"

ULONG64 Sha256VectorState()
{
    return CpuHasShaNi() ? VectorStateSse : 0;
}

extern "C" int mbedtls_internal_sha256_process(mbedtls_sha256_context* ctx, const unsigned char data[64])
{
    if (CpuHasShaNi()) {
        Sha256ProcessShaNi(ctx->state, data, 1);
        return 0;
    }
    return LibrarySha256Process(ctx, data);
}
