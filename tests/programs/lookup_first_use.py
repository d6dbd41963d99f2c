"""The probe's module-global lookup sites before and after their first use
(test_runtime_lookup): prints every site's cache, then with the names bound
(MyJSONEncoder in builtins only) and each site used once, whether each cache
holds the dict's version and what it found.
"""
import builtins
import _runtime_probe as probe
print([probe.lookup_cache(site) for site in range(1, 8)])
for name in ("pathlib", "Decimal", "json"):
    setattr(probe, name, object())
builtins.MyJSONEncoder = object()
version = probe.module_dict_version()
for site in range(1, 8):
    probe.GetModuleGlobal(site)
print([(cache[0] == version, cache[1]) for cache in
       (probe.lookup_cache(site) for site in range(1, 8))])
