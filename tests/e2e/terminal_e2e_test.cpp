// The real program in tmux with a temporary HOME, against the fake servers.
#include <gtest/gtest.h>
