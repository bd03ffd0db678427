#include "scorer/bootstrap.h"

namespace kestrune::scorer {

// Byte for byte what the runtime package expects; its length is checked by
// the tests. Arguments 7 and 8 (bytecode prefix, runtime root) are popped so
// the runtime sees only "worker".
const std::string_view kBootstrapText = R"bootstrap(
import importlib.util,os,runpy,sys,sysconfig
sys.pycache_prefix=sys.argv.pop(1)
root=sys.argv.pop(1)
prefix=os.path.dirname(os.path.dirname(sys.executable))
scheme=sysconfig.get_default_scheme()
if os.path.isfile(os.path.join(prefix,'pyvenv.cfg')):
    sys.prefix=sys.exec_prefix=prefix
    scheme='venv'
else:
    prefix=sys.prefix
for kind in ('purelib','platlib'):
    path=sysconfig.get_path(kind,scheme=scheme,vars=dict(base=prefix,platbase=prefix))
    if os.path.isdir(path) and path not in sys.path:
        sys.path.append(path)
spec=importlib.util.spec_from_file_location('kestrune_select_runtime',os.path.join(root,'__init__.py'),submodule_search_locations=[root])
module=importlib.util.module_from_spec(spec)
sys.modules[spec.name]=module
spec.loader.exec_module(module)
runpy.run_module('kestrune_select_runtime',run_name='__main__')
)bootstrap";

}  // namespace kestrune::scorer
