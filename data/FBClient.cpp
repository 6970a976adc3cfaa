#include "data/FBClient.h"

namespace fb {
void shutdownClientLibrary() {}
}
