"""The build backend pip uses for this project (`pip install .`, `pip wheel .`).

It configures the project's CMake build in a temporary directory for the
interpreter that runs it, as an optimised build without debug information,
and packs what that build puts into the package directory (the compiled
module, its type stub and the py.typed marker) into a wheel tagged for that
interpreter and platform. It uses only the standard library, so it needs
nothing from a package index.

Vornlex and Vornlex.helper go into the wheel as namespace-package portions,
with no __init__.py, so an install merges with an application's own Vornlex
package instead of replacing its files.
"""
import base64
import csv
import hashlib
import io
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import time
import zipfile

NAME = "Vornlex-helper-json"
VERSION = "0.1.0"
SUMMARY = "JSON helpers for Vornlex: a compiled CPython extension module"
# The author that the module's own documentation string names.
AUTHOR = "Morv"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE_DIR = "Vornlex/helper"
# Package files of the CMake package directory that stay out of the wheel:
# leaving them out is what makes the installed packages namespace portions.
LEFT_OUT = {"__init__.py"}


def _distribution():
    """The distribution's name as wheel and dist-info file names spell it."""
    return NAME.replace("-", "_")


def _dist_info():
    return "%s-%s.dist-info" % (_distribution(), VERSION)


def _tag():
    """python-abi-platform tag of the running interpreter, e.g.
    cp38-cp38-linux_x86_64."""
    if sys.implementation.name != "cpython":
        raise RuntimeError("the module is a CPython extension; %s cannot build it"
                           % sys.implementation.name)
    python = "cp%d%d" % sys.version_info[:2]
    # The ABI part of the extension suffix: cpython-38, cpython-38d, cpython-313t.
    abi = "cp" + sysconfig.get_config_var("SOABI").split("-")[1]
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return "%s-%s-%s" % (python, abi, platform)


def _supported_series():
    """The series the module builds for, oldest first, as the scripts and the
    CMake build know them: [(3, 8), ..., (3, 13)]."""
    output = subprocess.run(["bash", os.path.join(ROOT, "scripts", "find_python.sh"),
                             "--supported"], stdout=subprocess.PIPE, check=True,
                            universal_newlines=True).stdout
    return [tuple(int(part) for part in series.split(".")) for series in output.split()]


def _metadata():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as readme:
        description = readme.read()
    series = _supported_series()
    oldest, newest = series[0], series[-1]
    fields = [("Metadata-Version", "2.1"), ("Name", NAME), ("Version", VERSION),
              ("Summary", SUMMARY), ("Author", AUTHOR),
              ("Requires-Python", ">=%d.%d, <%d.%d" % (oldest + (newest[0], newest[1] + 1))),
              ("Classifier", "Programming Language :: C++"),
              ("Classifier", "Programming Language :: Python :: Implementation :: CPython"),
              ("Classifier", "Operating System :: POSIX :: Linux")]
    fields += [("Classifier", "Programming Language :: Python :: %d.%d" % version)
               for version in series]
    fields.append(("Description-Content-Type", "text/markdown"))
    return "".join("%s: %s\n" % field for field in fields) + "\n" + description


def _wheel_info():
    return ("Wheel-Version: 1.0\n"
            "Generator: vornlex_build %s\n"
            "Root-Is-Purelib: false\n"
            "Tag: %s\n" % (VERSION, _tag()))


def _jobs():
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _cmake(*args):
    command = ["cmake"] + list(args)
    print(" ".join(command), file=sys.stderr, flush=True)
    try:
        subprocess.check_call(command, stdout=sys.stderr)
    except OSError as error:
        raise RuntimeError("cannot run cmake (%s): install CMake 3.18 or newer" % error)
    except subprocess.CalledProcessError as error:
        raise RuntimeError("%s failed with exit status %d" % (" ".join(command), error.returncode))


def _build_package(work):
    """Builds the module in a fresh tree under work, so that nothing built
    earlier (in the source tree or elsewhere) reaches the wheel; returns the
    {path in the wheel: file} of the package files."""
    tree = os.path.join(work, "tree")
    package_root = os.path.join(work, "pkg")
    _cmake("-S", ROOT, "-B", tree, "-DCMAKE_BUILD_TYPE=Release", "-DVORNLEX_TESTS=OFF",
           "-DPYTHON=" + sys.executable, "-DVORNLEX_PACKAGE_ROOT=" + package_root)
    _cmake("--build", tree, "-j", str(_jobs()))
    built = os.path.join(package_root, *PACKAGE_DIR.split("/"))
    files = {PACKAGE_DIR + "/" + name: os.path.join(built, name)
             for name in sorted(os.listdir(built))
             if name not in LEFT_OUT and os.path.isfile(os.path.join(built, name))}
    library = PACKAGE_DIR + "/_json" + sysconfig.get_config_var("EXT_SUFFIX")
    if library not in files:
        raise RuntimeError("the CMake build made no %s" % library)
    return files


def _record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
    return [path, "sha256=" + digest.decode("ascii"), str(len(data))]


def _write_wheel(target, members):
    """Writes the wheel file target from [(path in the wheel, bytes, mode)],
    followed by the RECORD of them all."""
    stamp = time.gmtime(int(os.environ.get("SOURCE_DATE_EPOCH", time.time())))[:6]
    stamp = max(stamp, (1980, 1, 1, 0, 0, 0))
    record = io.StringIO()
    writer = csv.writer(record, lineterminator="\n")
    record_path = _dist_info() + "/RECORD"
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data, mode in members + [(record_path, None, 0o644)]:
            if data is None:
                writer.writerow([record_path, "", ""])
                data = record.getvalue().encode("utf-8")
            else:
                writer.writerow(_record_line(path, data))
            info = zipfile.ZipInfo(path, date_time=stamp)
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)


def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    target = os.path.join(metadata_directory, _dist_info())
    os.makedirs(target, exist_ok=True)
    for name, text in (("METADATA", _metadata()), ("WHEEL", _wheel_info())):
        with open(os.path.join(target, name), "w", encoding="utf-8") as out:
            out.write(text)
    return _dist_info()


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    work = tempfile.mkdtemp(prefix="vornlex-wheel-")
    try:
        members = []
        for path, source in _build_package(work).items():
            with open(source, "rb") as handle:
                data = handle.read()
            mode = 0o755 if os.access(source, os.X_OK) else 0o644
            members.append((path, data, mode))
        for name, text in (("METADATA", _metadata()), ("WHEEL", _wheel_info())):
            members.append((_dist_info() + "/" + name, text.encode("utf-8"), 0o644))
        wheel_name = "%s-%s-%s.whl" % (_distribution(), VERSION, _tag())
        os.makedirs(wheel_directory, exist_ok=True)
        # Written beside its place and renamed into it, so that a wheel of
        # that name is always whole; a failed write leaves nothing behind.
        partial = os.path.join(wheel_directory, wheel_name + ".part")
        try:
            _write_wheel(partial, members)
            os.replace(partial, os.path.join(wheel_directory, wheel_name))
        except BaseException:
            if os.path.exists(partial):
                os.unlink(partial)
            raise
        return wheel_name
    finally:
        shutil.rmtree(work, ignore_errors=True)
