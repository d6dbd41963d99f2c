"""Installs Vornlex.helper._json: `python -m pip install --no-index .`

The project's CMake build is the only build description. This script
configures it in a temporary directory for the installing interpreter, builds
the module there and installs what that build puts beside the library in the
package directory: the compiled module, its type stub and the py.typed marker.

Vornlex and Vornlex.helper are installed as namespace-package portions, with
no __init__.py, so the distribution merges with an application's own Vornlex
package instead of replacing its files.
"""
import os
import shutil
import subprocess
import sys
import tempfile

from distutils.errors import DistutilsExecError, DistutilsFileError
from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE_DIR = os.path.join("Vornlex", "helper")
# Files of the CMake package directory that stay out of the distribution:
# leaving them out is what makes the installed packages namespace portions.
LEFT_OUT = {"__init__.py"}


class CMakeBuildExt(build_ext):
    """Builds the extension with CMake in a fresh tree, so nothing built
    earlier (in the source tree or elsewhere) reaches the installed files."""

    def build_extension(self, ext):
        target = self.get_ext_fullpath(ext.name)
        package_out = os.path.dirname(target)
        work = tempfile.mkdtemp(prefix="vornlex-cmake-")
        try:
            tree = os.path.join(work, "tree")
            package_root = os.path.join(work, "pkg")
            self.run_cmake("-S", HERE, "-B", tree,
                           "-DVORNLEX_TESTS=OFF",
                           "-DPYTHON=" + sys.executable,
                           "-DVORNLEX_PACKAGE_ROOT=" + package_root)
            self.run_cmake("--build", tree, "-j", str(os.cpu_count() or 1))
            built = os.path.join(package_root, PACKAGE_DIR)
            names = sorted(name for name in os.listdir(built)
                           if name not in LEFT_OUT
                           and os.path.isfile(os.path.join(built, name)))
            if os.path.basename(target) not in names:
                raise DistutilsFileError("the CMake build made no %s" % os.path.basename(target))
            # Everything in package_out comes from this build: clear what an
            # earlier build left, so get_outputs lists exactly these files.
            if os.path.isdir(package_out):
                shutil.rmtree(package_out)
            self.mkpath(package_out)
            for name in names:
                self.copy_file(os.path.join(built, name), os.path.join(package_out, name))
        finally:
            shutil.rmtree(work, ignore_errors=True)

    def run_cmake(self, *args):
        command = ["cmake"] + list(args)
        self.announce(" ".join(command), level=2)
        try:
            subprocess.check_call(command)
        except OSError as error:
            raise DistutilsExecError("cannot run cmake (%s): install CMake 3.18 or newer" % error)
        except subprocess.CalledProcessError as error:
            raise DistutilsExecError("%s failed with exit status %d"
                                     % (" ".join(command), error.returncode))

    def get_outputs(self):
        # The install record (and so pip's uninstall) must list the stub and
        # the marker beside the library, not only the library.
        outputs = list(super().get_outputs())
        for ext in self.extensions:
            package_out = os.path.dirname(self.get_ext_fullpath(ext.name))
            if os.path.isdir(package_out):
                for name in sorted(os.listdir(package_out)):
                    path = os.path.join(package_out, name)
                    if path not in outputs and os.path.isfile(path):
                        outputs.append(path)
        return outputs


setup(
    name="Vornlex-helper-json",
    version="0.1.0",
    description="JSON helpers for Vornlex as a compiled CPython 3.8 extension module",
    python_requires=">=3.8, <3.9",
    # The sources are CMake's to list; the extension only names the module.
    ext_modules=[Extension("Vornlex.helper._json", sources=[])],
    cmdclass={"build_ext": CMakeBuildExt},
    # Keep setuptools' own build output apart from the CMake build trees.
    options={"build": {"build_base": "build-setup"}},
    zip_safe=False,
)
