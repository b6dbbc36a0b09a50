# Prints the deb822 stanzas of an apt sources file that give binary packages (Types has "deb")
# from the address `uri` for the suite `suite` and are not disabled, as deb-src stanzas.
#   awk -v uri=URI -v suite=SUITE -f scripts/deb-src.awk FILE.sources
BEGIN { RS = ""; FS = "\n" }
function has(line, word,    n, i, w) {
  n = split(line, w, /[ \t]+/)
  for (i = 2; i <= n; i++) {
    if (w[i] == word || w[i] == word "/") return 1
  }
  return 0
}
{
  binary = 0; address = 0; suited = 0; off = 0; out = ""
  for (i = 1; i <= NF; i++) {
    line = $i
    if (line ~ /^Types:/) { binary = has(line, "deb"); line = "Types: deb-src" }
    if (line ~ /^URIs:/) address = has(line, uri)
    if (line ~ /^Suites:/) suited = has(line, suite)
    if (line ~ /^Enabled:[ \t]*[Nn]o/) off = 1
    out = out line "\n"
  }
  if (binary && address && suited && !off) printf "%s\n", out
}
