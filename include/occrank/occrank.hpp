/// \file
/// The whole interface of the occrank library: the in-memory transform
/// (rank.hpp), the streaming run over a byte source and sink (run.hpp, io.hpp)
/// and the version (version.hpp).
#pragma once

#include "occrank/io.hpp"
#include "occrank/rank.hpp"
#include "occrank/run.hpp"
#include "occrank/version.hpp"
