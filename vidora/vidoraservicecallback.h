#pragma once

#include "network/pageevents.h"

// The video service's name for the page's events, by which the service and the main view
// know it; it adds nothing to PageEvents.
class VidoraServiceCallback : public PageEvents
{};
