#!/usr/bin/env python3
"""The sample host as an integrator meets it: from a fresh install of the package alone (its
sources copied out of the prefix into a clean folder), built with find_package(kelpa) and, on
Linux, with pkg-config, loading the filter through the development stubs beside it. It lists and
extracts a raw TAR, a .tar.Z, a damaged archive and a single .Z, resuming each listing from a
SavePoint in a new session, and must see what kelpa-host sees: the same entries with the same
fields and position records, the same bytes, the same filter errors.

  check_sample_host.py --build DIR --work DIR --kelpa-host PROGRAM [--toolchain FILE]
                       [--emulator PROGRAM] [--host-flags FLAGS] [--windows] [--c-compiler CC]
"""
import argparse
import io
import json
import os
import shlex
import shutil
import subprocess
import sys
import tarfile


def must(command, cwd=None, env=None):
    result = subprocess.run(command, capture_output=True, cwd=cwd, env=env)
    if result.returncode != 0:
        sys.exit("FAILED: %s\n%s%s" % (" ".join(map(str, command)), result.stdout.decode(),
                                       result.stderr.decode()))
    return result.stdout.decode()


def make_archives(folder):
    """The four inputs, with one entry past one copy block so that a cancel can be answered."""
    os.makedirs(folder)
    contents = [("docs/readme.txt", b"the sample host reads this\n"),
                ("docs/big.bin", bytes((i * 7) % 251 for i in range(40000))),
                ("src/main.c", b"int main(void) { return 0; }\n" * 20),
                ("empty.txt", b"")]
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for name, data in contents:
            info = tarfile.TarInfo(name)
            info.size, info.mtime, info.uid, info.gid = len(data), 1715941800, 1000, 100
            tar.addfile(info, io.BytesIO(data))
    raw = raw.getvalue()
    paths = {}
    paths["raw"] = os.path.join(folder, "archive.tar")
    with open(paths["raw"], "wb") as f:
        f.write(raw)
    paths["compressed"] = os.path.join(folder, "archive.tar.Z")
    with open(paths["compressed"], "wb") as f:
        f.write(subprocess.run(["compress", "-c"], input=raw, capture_output=True,
                               check=True).stdout)
    # The second header's checksum broken: passed over with error 272, the rest listed.
    damaged = bytearray(raw)
    second = 512 + 512 * ((len(contents[0][1]) + 511) // 512)
    damaged[second + 148:second + 156] = b"0000000\0"
    paths["damaged"] = os.path.join(folder, "damaged.tar")
    with open(paths["damaged"], "wb") as f:
        f.write(bytes(damaged))
    paths["single"] = os.path.join(folder, "notes.txt.Z")
    with open(paths["single"], "wb") as f:
        f.write(subprocess.run(["compress", "-c"], input=b"a single compressed file\n" * 300,
                               capture_output=True, check=True).stdout)
    return paths


def sample_entries(output):
    entries = []
    for line in output.splitlines():
        if not line.startswith("entry "):
            continue
        _, index, at, size, date, time, owner, group, name = line.split(" ", 8)
        restart, logical = at.split(":")
        entry = {"index": int(index), "name": name,
                 "position": {"restart": int(restart), "logical": int(logical)}}
        if size != "-":
            entry["size"] = int(size)
        if date != "-":
            entry["modified"] = date + " " + time
        if owner != "-":
            entry["owner"] = owner
        if group != "-":
            entry["group"] = group
        entries.append(entry)
    return entries


def host_entries(listing):
    keys = ("index", "name", "position", "size", "modified", "owner", "group")
    return [{k: e[k] for k in keys if k in e and e[k] != ""} for e in listing["entries"]]


class Check:
    def __init__(self, args):
        self.args = args
        self.emulator = shlex.split(args.emulator) if args.emulator else []
        self.failures = []

    def program(self, *command):
        return subprocess.run(self.emulator + list(command), capture_output=True)

    def fail(self, message):
        self.failures.append(message)
        print("FAILED: " + message)

    def kelpa_host_bytes(self, archive, index):
        result = self.program(self.args.kelpa_host, "extract", archive, "--index", str(index),
                              "--stdout")
        return result.stdout if result.returncode == 0 else None

    def archive(self, sample, filter_path, label, archive, work):
        listed = self.program(self.args.kelpa_host, "list", "--json", archive)
        listing = json.loads(listed.stdout.decode())
        expected = host_entries(listing)
        last = len(expected) - 1
        outputs = {k: os.path.join(work, "%s-%s.out" % (label, k)) for k in ("index", "position")}
        result = self.program(sample, filter_path, archive, "--pause", "1",
                              "--index", str(last), outputs["index"],
                              "--position", "0", outputs["position"])
        out = result.stdout.decode()
        print("--- %s: sample host on %s (status %d)\n%s" % (label, archive, result.returncode,
                                                            out))
        if sample_entries(out) != expected:
            self.fail("%s: the sample lists\n  %s\nkelpa-host\n  %s" % (
                label, sample_entries(out), expected))
        if len(expected) > 1 and "new session" not in out:
            self.fail("%s: the listing was not resumed in a new session" % label)
        for code in self.reported(listed.stderr.decode() + listing.get("error", "")):
            if "error %d: " % code not in out:
                self.fail("%s: kelpa-host names filter error %d, the sample does not" %
                          (label, code))
        ok = listing.get("complete", False)
        if (result.returncode == 0) != ok:
            self.fail("%s: the sample exits with %d, kelpa-host calls the listing %s" %
                      (label, result.returncode, "complete" if ok else "incomplete"))
        for kind, index in (("index", last), ("position", 0)):
            got = open(outputs[kind], "rb").read() if os.path.exists(outputs[kind]) else None
            want = self.kelpa_host_bytes(archive, index)
            if got != want:
                self.fail("%s: entry %d extracted by %s: %s bytes, kelpa-host %s" % (
                    label, index, kind, None if got is None else len(got),
                    None if want is None else len(want)))

    @staticmethod
    def reported(text):
        codes = set()
        for part in text.split("(filter error ")[1:]:
            codes.add(int(part.split(")")[0]))
        return codes

    def alike_results(self, sample, filter_path, archive, work):
        """A position that points at nothing and a cancel both end with result word 1: the
        sample tells them apart by what it saw itself."""
        target = os.path.join(work, "alike.out")
        out = self.program(sample, filter_path, archive, "--at", "0:1", target).stdout.decode()
        if "at position: no entry could be read at that position (result word 1)" not in out:
            self.fail("a position that points at nothing is told as\n" + out)
        out = self.program(sample, filter_path, archive, "--position", "1", target,
                           "--cancel").stdout.decode()
        if "by position: cancelled (result word 1)" not in out:
            self.fail("a cancel is told as\n" + out)
        if os.path.exists(target):
            self.fail("a failed extraction left its output behind")

    def sample(self, label, folder, filter_name, archives, work):
        suffix = ".exe" if self.args.windows else ""
        sample = os.path.join(folder, "sample_host" + suffix)
        filter_path = os.path.join(folder, filter_name)
        for kind, archive in archives.items():
            self.archive(sample, filter_path, "%s %s" % (label, kind), archive, work)
        self.alike_results(sample, filter_path, archives["raw"], work)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--kelpa-host", required=True)
    parser.add_argument("--toolchain", default="")
    parser.add_argument("--emulator", default="")
    parser.add_argument("--host-flags", default="")
    parser.add_argument("--c-compiler", default="cc")
    parser.add_argument("--windows", action="store_true")
    args = parser.parse_args()

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    prefix = os.path.join(work, "prefix")
    must(["cmake", "--install", args.build, "--prefix", prefix])
    examples = [os.path.join(root) for root, _, files in os.walk(prefix)
                if "sample_host.c" in files]
    if len(examples) != 1:
        sys.exit("FAILED: the package holds the sample host in %s" % examples)
    # A clean folder: the sample's sources as the package holds them, nothing of the checkout.
    source = os.path.join(work, "sample")
    shutil.copytree(examples[0], source)
    archives = make_archives(os.path.join(work, "archives"))
    check = Check(args)

    build = os.path.join(work, "with-find-package")
    configure = ["cmake", "-S", source, "-B", build, "-G", "Ninja",
                 "-DCMAKE_PREFIX_PATH=" + prefix, "-DCMAKE_BUILD_TYPE=Release"]
    if args.toolchain:
        configure.append("-DCMAKE_TOOLCHAIN_FILE=" + args.toolchain)
    if args.host_flags:
        configure += ["-DCMAKE_C_FLAGS=" + args.host_flags,
                      "-DCMAKE_EXE_LINKER_FLAGS=" + args.host_flags]
    must(configure)
    must(["cmake", "--build", build])
    filter_name = "kelpa.dll" if args.windows else next(
        n for n in os.listdir(os.path.join(prefix, "lib"))
        if n.startswith("libkelpa.so.") and n.count(".") == 4)
    check.sample("find_package", build, filter_name, archives, work)

    if not args.windows:
        # pkg-config: the header's flags, the filter and the stubs, copied beside the program.
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(prefix, "lib", "pkgconfig"))
        cflags = must(["pkg-config", "--cflags", "kelpa"], env=env).split()
        filter_file = must(["pkg-config", "--variable=filter", "kelpa"], env=env).strip()
        stubs = must(["pkg-config", "--variable=devstubs", "kelpa"], env=env).strip()
        folder = os.path.join(work, "with-pkg-config")
        os.makedirs(folder)
        must([args.c_compiler, "-std=c11", "-Wall", "-Wextra", "-Wpedantic", "-Werror"] +
             cflags + shlex.split(args.host_flags) +
             [os.path.join(source, "sample_host.c"), "-ldl", "-o",
              os.path.join(folder, "sample_host")])
        for file in [filter_file] + [os.path.join(stubs, n) for n in os.listdir(stubs)]:
            shutil.copy(file, folder)
        check.sample("pkg-config", folder, os.path.basename(filter_file), archives, work)

    if check.failures:
        sys.exit("FAILED: %d checks" % len(check.failures))
    shutil.rmtree(work, ignore_errors=True)
    print("the sample host built from the package sees what kelpa-host sees")


if __name__ == "__main__":
    main()
