"""The figures that need the system's trusted roots, measured where api.vk.com is a stand-in on
this machine: run inside private mount and network namespaces (scripts/bench starts it under
`unshare -mn`), it brings up loopback, points api.vk.com at 127.0.0.1 through a bind-mounted
/etc/hosts, starts bench_api_server on port 443 and puts the server's throwaway CA among the
system's roots, both in the bundle and in the hashed folder (a bind-mounted copy of
/etc/ssl/certs). Nothing leaves the machine.

Then, in interleaved rounds, three fresh processes do the whole job for user 1 with the stand-in
token: bench_whole_job (the engine: search, text, file), `curl -s -o /dev/null` on the same
address, and whole_job.py (Python's requests and json writing the same file). Then
bench_first_search_budget takes the first search apart step by step in fresh processes (the
budget), once as the client runs it and once loading libcurl the way it did before it spoke to
OpenSSL itself. Last, bench_reconnect times a search on a new connection later in a run against
one on a kept connection plus a bare handshake.

    python3 bench/system_roots.py BUILD_DIR ROUNDS    prints "system.<figure> value" lines
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CERTS = "/etc/ssl/certs"
BUNDLE = "ca-certificates.crt"
# The same stand-in token as the C++ benchmarks (search_fixture.h); nothing here reaches the service.
TOKEN = "0123456789abcdef" + "a" * 39 + "fedcba9876543210"
URL = "https://api.vk.com/method/friends.get?user_id=1&fields=name&access_token=%s&v=5.130" % TOKEN


def bind_mount(source, target):
    subprocess.run(["mount", "--bind", source, target], check=True)


def trust_in_system_roots(ca_file, workdir):
    """A copy of the system's roots with the CA added to the bundle and to the hashed folder,
    mounted over /etc/ssl/certs (the hash links in the folder are relative, so they stay good)."""
    certs = os.path.join(workdir, "certs")
    shutil.copytree(CERTS, certs, symlinks=True)
    bundle = os.path.join(certs, BUNDLE)
    if os.path.islink(bundle):
        target = os.path.realpath(bundle)
        os.unlink(bundle)
        shutil.copyfile(target, bundle)
    with open(bundle, "ab") as out, open(ca_file, "rb") as ca:
        out.write(ca.read())
    shutil.copyfile(ca_file, os.path.join(certs, "vkf-bench-ca.pem"))
    digest = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", ca_file], check=True,
                            capture_output=True, text=True).stdout.strip()
    os.symlink("vkf-bench-ca.pem", os.path.join(certs, digest + ".0"))
    bind_mount(certs, CERTS)


def point_api_host_here(workdir):
    hosts = os.path.join(workdir, "hosts")
    with open(hosts, "w") as f:
        f.write("127.0.0.1 localhost\n127.0.0.1 api.vk.com\n")
    bind_mount(hosts, "/etc/hosts")


def timed(args, **kwargs):
    """Runs a program to its end; gives its wall time in ms and what it printed."""
    start = time.perf_counter()
    done = subprocess.run(args, check=True, capture_output=True, **kwargs)
    return (time.perf_counter() - start) * 1000.0, done.stdout


def figures(text):
    return {name: float(value) for name, value in (line.split() for line in text.decode().splitlines())}


def main():
    build, rounds = sys.argv[1], int(sys.argv[2])
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    workdir = tempfile.mkdtemp(prefix="vkf-bench-")
    server = subprocess.Popen([os.path.join(build, "bench/bench_api_server"), "443"], stdout=subprocess.PIPE,
                              text=True)
    try:
        line = server.stdout.readline().split()
        if not line or line[0] != "listening":
            raise SystemExit("the stand-in server did not start")
        ca_file = os.path.join(workdir, "ca.pem")
        shutil.copyfile(line[1], ca_file)
        trust_in_system_roots(ca_file, workdir)
        point_api_host_here(workdir)

        env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
        env["VK_ACCESS_TOKEN"] = TOKEN
        engine_file = os.path.join(workdir, "engine.txt")
        python_file = os.path.join(workdir, "python.txt")
        contenders = {
            "engine": lambda: timed([os.path.join(build, "bench/bench_whole_job"), "1", engine_file], env=env),
            # The address goes in through a config on standard input, not on the command line.
            "curl": lambda: timed(["curl", "-s", "-o", "/dev/null", "-K", "-"], env=env,
                                  input=('url = "%s"\n' % URL).encode()),
            "python": lambda: timed([sys.executable, os.path.join(HERE, "whole_job.py"), "1", python_file],
                                    env=env),
        }
        # Once through, unmeasured: every contender works and finds the same warm file cache.
        subprocess.run(["curl", "-s", "--fail", "-o", "/dev/null", "-K", "-"], check=True, env=env,
                       input=('url = "%s"\n' % URL).encode())
        for run in contenders.values():
            run()
        with open(engine_file, "rb") as a, open(python_file, "rb") as b:
            same = a.read() == b.read()
        if not same:
            raise SystemExit("the engine and the Python script wrote different files")

        names = list(contenders)
        samples = {name: [] for name in names}
        searches, jobs = [], []
        for round_number in range(rounds):
            for k in range(len(names)):
                name = names[(round_number + k) % len(names)]
                took, out = contenders[name]()
                samples[name].append(took)
                if name == "engine":
                    inside = figures(out)
                    searches.append(inside["search_ms"])
                    jobs.append(inside["job_ms"])
        for name in names:
            print("system.%s_process_ms %.6g" % (name, statistics.median(samples[name])))
        print("system.engine_search_ms %.6g" % statistics.median(searches))
        print("system.engine_job_ms %.6g" % statistics.median(jobs))
        print("system.files_identical 1")
        sys.stdout.flush()

        budget_file = os.path.join(workdir, "budget.txt")
        routes = {"budget": [], "budget_libcurl": ["libcurl"]}
        steps = {route: {} for route in routes}
        for round_number in range(rounds):
            for route, extra in routes.items():
                spawned = dict(env, VKF_BENCH_SPAWNED_NS=str(time.monotonic_ns()))
                took, out = timed([os.path.join(build, "bench/bench_first_search_budget"), "1", budget_file] + extra,
                                  env=spawned)
                inside = figures(out)
                inside["budget.process_ms"] = took
                for name, value in inside.items():
                    steps[route].setdefault(name.split(".", 1)[1], []).append(value)
        for route in routes:
            for name, values in steps[route].items():
                print("system.%s.%s %.6g" % (route, name, statistics.median(values)))
        sys.stdout.flush()

        reconnect = subprocess.run([os.path.join(build, "bench/bench_reconnect"), ca_file, str(rounds)], check=True,
                                   capture_output=True, env=env)
        for name, value in figures(reconnect.stdout).items():
            print("system.%s %.6g" % (name, value))
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
