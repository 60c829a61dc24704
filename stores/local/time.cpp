#include "stores/local/time.hpp"
