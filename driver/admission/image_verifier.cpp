#include "driver/admission/image_verifier.h"

#include "driver/core/driver_globals.h"

ImageVerifier::ImageVerifier()
{
    Globals.Verifier = this;
}

ImageVerifier::~ImageVerifier()
{
    Globals.Verifier = nullptr;
}
