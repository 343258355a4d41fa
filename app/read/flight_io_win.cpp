// Files in flight on Windows: none; each file is read in its turn through its ring of batches.
#include "app/read/flight_io.h"

const bool kPlatformFlight = false;

std::unique_ptr<TFlightSource> MakeFlightSource(TReadEngine&) { return nullptr; }
