"""velnet: a network of Velmora stations (and fbb peers) on one machine, for the network
scenarios and their benchmark."""
from .network import Network, connections, free_port, shared_dir  # noqa: F401
from .topology import (Topology, add_fbb_peers, chain, generate, load, mesh, parse,  # noqa: F401
                       ring, star)
from . import fbb, mixed, scenario  # noqa: F401,E402
from .testcase import BIN, NetworkCase  # noqa: F401,E402
