"""The TLS rows of ftp_bench.py: Tavix under explicit FTPS against probe_tls, which does only the
TLS work through Tavix's own TLS layer under Wine. A mixin of ftp_bench.Bench (its client,
probe, row and attempt); see bench/README.md, "TLS rows"."""
import pathlib
import shutil

MIB = 1 << 20
SMALL_FILE = 200 * 1024


def keep_best(best, key, fig, field):
    if fig and (key not in best or fig[field] > best[key][field]):
        best[key] = fig


def client_cpu_note(best):
    """The client's own CPU against each kept run's time: far below 100 % it is not what limits the row."""
    parts = [f"{k} {100 * v['cpu'] / v['seconds']:.0f}%" for k, v in best.items() if v.get("cpu") and v.get("seconds")]
    return "client CPU / run time: " + ", ".join(parts) if parts else ""


def rate(fig):
    return fig and fig["rate"]


def mibps(fig):
    return fig and fig["mibps"]


def winpath(path):
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


class TlsRows:
    """Needs the bench's tls_pair (certificate, key), port_slot, args, data, ftp, probe, attempt, row."""

    def tls_pair_args(self):
        return ["--pair"] + [winpath(f) for f in self.tls_pair]

    def tls_small_files(self, clients, per_client):
        best = {}
        for run in range(self.args.repeat):
            folder = f"tls_sf_tavix_{run}"
            (self.data / folder).mkdir()
            fig = self.attempt("tavix TLS small", self.ftp, self.servers()[0], "upload", folder, clients, per_client,
                               SMALL_FILE, tls=True)
            keep_best(best, "tavix", fig, "rate")
            shutil.rmtree(self.data / folder, ignore_errors=True)
            folder = self.data / f"tls_sf_probe_{run}"
            folder.mkdir()
            probe = self.attempt("probe TLS small", self.probe, "probe_tls.exe",
                                 self.tls_pair_args() + ["small", self.port_slot, winpath(folder), clients],
                                 ["rawupload", clients, per_client, SMALL_FILE], tls=True)
            keep_best(best, "probe", probe and probe[0], "rate")
            shutil.rmtree(folder, ignore_errors=True)
        self.row(f"TLS small-file upload 200 KB, {clients} clients", "files/s", rate(best.get("tavix")), None,
                 rate(best.get("probe")), 0.8, note=client_cpu_note(best))

    def tls_big_transfer(self, size):
        big = self.data / "big"
        big.mkdir(exist_ok=True)
        best = {}
        for _ in range(self.args.repeat):
            target = "big/tavix_tls.bin"
            keep_best(best, ("stor", "tavix"), self.attempt("tavix TLS STOR", self.ftp, self.servers()[0], "stor",
                                                            target, size, tls=True), "mibps")
            if (self.data / target).exists():
                keep_best(best, ("retr", "tavix"), self.attempt("tavix TLS RETR", self.ftp, self.servers()[0], "retr",
                                                                target, tls=True), "mibps")
                (self.data / target).unlink()
            path = big / "probe_tls.bin"
            r = self.attempt("probe TLS recv", self.probe, "probe_tls.exe",
                             self.tls_pair_args() + ["recv", self.port_slot, winpath(path)], ["rawsend", size],
                             tls=True)
            keep_best(best, ("stor", "probe"), r and r[0], "mibps")
            if path.exists():
                r = self.attempt("probe TLS send", self.probe, "probe_tls.exe",
                                 self.tls_pair_args() + ["send", self.port_slot, winpath(path)], ["rawrecv"],
                                 tls=True)
                keep_best(best, ("retr", "probe"), r and r[0], "mibps")
                path.unlink()
        label = f"{size / MIB / 1024:.3g} GiB" if size >= 1 << 30 else f"{size / MIB:.0f} MiB"
        for verb in ("stor", "retr"):
            kept = {k[1]: v for k, v in best.items() if k[0] == verb}
            self.row(f"TLS {verb.upper()} {label}, 1 client", "MiB/s", mibps(kept.get("tavix")), None,
                     mibps(kept.get("probe")), 0.8, note=client_cpu_note(kept))

    def tls_handshakes(self, count):
        """Full handshakes one after another: Tavix's after AUTH TLS, the probe's on a bare connection;
        the client times the handshake alone."""
        best = {}
        for _ in range(self.args.repeat):
            keep_best(best, "tavix", self.attempt("tavix TLS handshakes", self.ftp, self.servers()[0], "handshake",
                                                  count, tls=True), "rate")
            probe = self.attempt("probe TLS handshakes", self.probe, "probe_tls.exe",
                                 self.tls_pair_args() + ["handshake", self.port_slot, count],
                                 ["rawhandshake", count], tls=True)
            keep_best(best, "probe", probe and probe[0], "rate")
        self.row("TLS handshake, 1 client in turn", "/s", rate(best.get("tavix")), None, rate(best.get("probe")), 0.8,
                 note=client_cpu_note(best))
        ms = {k: v["ms"] for k, v in best.items()}
        self.row("TLS handshake time", "ms", ms.get("tavix"), None, ms.get("probe"), 20, higher_is_better=False,
                 absolute=True)
