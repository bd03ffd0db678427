// The benchmark document: about 2 MiB of real JSON found on this machine
// (npm's own package files and the Debian ISO code tables), gathered into
// one top-level array at run time so that nothing large is committed.
#ifndef KESTRUNE_BENCH_JSON_CORPUS_H_
#define KESTRUNE_BENCH_JSON_CORPUS_H_

#include <string>

namespace kestrune::json {

// The document text; built once, then shared. Falls back to repeating the
// committed sample when the machine has too little JSON of its own.
const std::string& BenchmarkDocument();

}  // namespace kestrune::json

#endif  // KESTRUNE_BENCH_JSON_CORPUS_H_
