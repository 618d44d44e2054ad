// quic_controller_shim: lets a controller that speaks the session protocol over TCP reach a
// host over QUIC, written from the wire format: QUIC v1 with TLS 1.3 and the application
// protocol "vexo-quic/1"; every link channel is one unidirectional stream per direction whose
// first byte is the channel byte; the session's byte stream is channel byte 6 and the image
// stream channel byte 4; the channel binding is 32 bytes of the TLS exporter with the label
// "EXPORTER-vexo-quic-binding" and an empty context.
//
// It connects to --addr, then prints on standard output, one per line:
//   EXPORTER <64 hex digits>   the channel binding
//   SESSION <port>             a loopback TCP port that carries channel 6 both ways
//   IMAGES <port>              a loopback TCP port that receives what arrives on channel 4
// and serves one connection on each port. When the host ends the QUIC connection it prints
// CLOSED <reason>, BYTES4 <count of channel-4 bytes> and BYTES6 <channel-6 bytes sent> <channel-6
// bytes received> and exits.
//
// --dial-late prints SESSION and IMAGES first and dials once a controller is on the session port
// (EXPORTER comes after them); --local-ip sends from that address.
//
// --churn-addresses turns it into a churn generator instead (churn.go).
//
// --credit-probe measures instead what the host lets it send before any session has begun: it
// writes 200,000 bytes on a stream of channel byte 4 (the image channel, whose bytes the host
// drops), waits at most two seconds for the host's flow control to take them, prints
// CREDIT <bytes taken> and ends.
//
// The paths of a rendezvous (paths.go): --lan-greeting reaches the host over TCP with the LAN
// greeting, --relay-tcp through a relay's TLS tunnel (both print SESSION only, and end --linger
// after one direction of the stream has ended, or once both have); --probe-token sends punch
// probes from the QUIC socket, --relay-udp carries QUIC through a relay.
package main

import (
	"bufio"
	"context"
	"crypto/ed25519"
	"crypto/tls"
	"encoding/hex"
	"errors"
	"flag"
	"fmt"
	"io"
	"net"
	"os"
	"sync"
	"sync/atomic"
	"time"

	quic "github.com/lucas-clemente/quic-go"
	"github.com/lucas-clemente/quic-go/logging"
	"github.com/lucas-clemente/quic-go/qlog"
)

const bindingLabel = "EXPORTER-vexo-quic-binding"

func main() {
	addr := flag.String("addr", "127.0.0.1:21118", "host address")
	limit := flag.Duration("limit", 90*time.Second, "longest life of the shim")
	lanGreet := flag.String("lan-greeting", "", "session id (hex): TCP with the LAN greeting")
	probeToken := flag.String("probe-token", "", "session id (hex): punch probes from the QUIC socket")
	relayUDPAddr := flag.String("relay-udp", "", "relay UDP address: QUIC through the relay")
	relayTCPAddr := flag.String("relay-tcp", "", "relay TCP address: the relay's TLS tunnel")
	relayToken := flag.String("relay-token", "", "the grant's token text")
	relayID := flag.String("relay-id", "", "the relay's id (hex)")
	seed := flag.String("seed", "", "the controller's Ed25519 seed (hex)")
	caFile := flag.String("ca", "", "PEM roots for the relay's TLS")
	localPort := flag.Int("local-port", 0, "the UDP port to send QUIC (and probes) from (0: any)")
	localIP := flag.String("local-ip", "", "the address to send QUIC (and probes) from (empty: any)")
	qlogFile := flag.String("qlog", "", "write the connection's qlog trace to this file")
	churnFirst := flag.Int("churn-first", 10, "churn mode: the first source address is 127.0.0.N (past 254: 127.0.1.1 on)")
	churnAddresses := flag.Int("churn-addresses", 0, "churn mode (churn.go): this many source addresses")
	churnPerAddress := flag.Int("churn-per-address", 1, "churn mode: connections from each address")
	churnSilent := flag.Bool("churn-silent", false, "churn mode: connections that open no stream")
	creditProbe := flag.Bool("credit-probe", false, "print what the host lets it send before a session, and end")
	dialLate := flag.Bool("dial-late", false, "open the session port first and dial once the controller is on it")
	linger := flag.Duration("linger", 200*time.Millisecond,
		"--lan-greeting, --relay-tcp: once one direction of the stream has ended, how long the other may go on")
	flag.Parse()

	if *churnAddresses > 0 {
		churn(*addr, *churnFirst, *churnAddresses, *churnPerAddress, *churnSilent, *limit)
		return
	}

	keys := func() relayKeys {
		return relayKeys{key: ed25519.NewKeyFromSeed(mustHex(*seed, 32, "seed")), relayID: mustHex(*relayID, 16, "relay id"),
			token: *relayToken}
	}
	if *lanGreet != "" {
		bridgeStream(lanGreeting(*addr, mustHex(*lanGreet, 16, "session id")), *limit, *linger)
		return
	}
	if *relayTCPAddr != "" {
		bridgeStream(relayTCP(*relayTCPAddr, *caFile, keys()), *limit, *linger)
		return
	}

	tlsConf := &tls.Config{
		InsecureSkipVerify: true, // the host's certificate is made per endpoint and never checked
		NextProtos:         []string{"vexo-quic/1"},
		ServerName:         "zanur-link",
		MinVersion:         tls.VersionTLS13,
	}
	conf := &quic.Config{HandshakeIdleTimeout: 5 * time.Second, KeepAlivePeriod: 2 * time.Second}
	if *qlogFile != "" {
		conf.Tracer = qlogTracer(*qlogFile)
	}
	ctx, cancel := context.WithTimeout(context.Background(), *limit)
	defer cancel()
	// With --dial-late the QUIC connection starts only once the controller is ready to speak, as
	// a controller program that has its link in-process would: no idle connection waits on the
	// host for a program that is still starting.
	var session, images net.Listener
	var local net.Conn
	if *dialLate {
		session, images = announcePorts()
		local = acceptOne(session)
	}
	var conn quic.Connection
	var err error
	switch {
	case *relayUDPAddr != "":
		rc := relayUDP(*relayUDPAddr, keys())
		conn, err = quic.DialContext(ctx, rc, rc.relay, "zanur-link", tlsConf, conf)
	case *probeToken != "" || *localPort != 0 || *localIP != "":
		host, rerr := net.ResolveUDPAddr("udp", *addr)
		if rerr != nil {
			fail("address: %v", rerr)
		}
		ip := net.ParseIP(*localIP)
		if *localIP != "" && ip == nil {
			fail("local address: %q", *localIP)
		}
		udp, lerr := net.ListenUDP("udp4", &net.UDPAddr{IP: ip, Port: *localPort})
		if lerr != nil {
			fail("socket: %v", lerr)
		}
		if *probeToken != "" {
			stop := make(chan struct{})
			defer close(stop)
			startProbes(udp, host, mustHex(*probeToken, 16, "probe token"), stop)
		}
		conn, err = quic.DialContext(ctx, udp, host, "zanur-link", tlsConf, conf)
	default:
		conn, err = quic.DialAddrContext(ctx, *addr, tlsConf, conf)
	}
	if err != nil {
		fail("dial: %v", err)
	}
	state := conn.ConnectionState().TLS
	ekm, err := state.ExportKeyingMaterial(bindingLabel, nil, 32)
	if err != nil {
		fail("export: %v", err)
	}
	fmt.Println("EXPORTER", hex.EncodeToString(ekm))
	if *creditProbe {
		fmt.Println("CREDIT", sendBeforeSession(conn))
		conn.CloseWithError(0, "")
		return
	}

	if session == nil {
		session, images = announcePorts()
	}

	var bytes4, sent6, received6 atomic.Int64
	imageConn := make(chan net.Conn, 1)
	go func() {
		c, err := images.Accept()
		if err == nil {
			imageConn <- c
		}
	}()
	if local == nil {
		local = acceptOne(session)
	}

	// Controller to host: one stream of channel 6.
	out, err := conn.OpenUniStream()
	if err != nil {
		fail("open: %v", err)
	}
	if _, err := out.Write([]byte{6}); err != nil {
		fail("write: %v", err)
	}
	go func() {
		io.Copy(counting{out, &sent6}, local)
		out.Close()
	}()

	// Host to controller: the host's streams, by channel byte.
	var wg sync.WaitGroup
	go func() {
		for {
			s, err := conn.AcceptUniStream(ctx)
			if err != nil {
				return
			}
			first := make([]byte, 1)
			if _, err := io.ReadFull(s, first); err != nil {
				continue
			}
			wg.Add(1)
			switch first[0] {
			case 6:
				go func(s quic.ReceiveStream) {
					defer wg.Done()
					io.Copy(counting{local, &received6}, s)
					if tc, ok := local.(*net.TCPConn); ok {
						tc.CloseWrite()
					}
				}(s)
			case 4:
				go func(s quic.ReceiveStream) {
					defer wg.Done()
					var sink io.Writer = io.Discard
					select {
					case c := <-imageConn:
						defer c.Close()
						sink = c
					case <-time.After(2 * time.Second):
					}
					n, _ := io.Copy(sink, s)
					bytes4.Add(n)
				}(s)
			default:
				go func(s quic.ReceiveStream) {
					defer wg.Done()
					io.Copy(io.Discard, s)
				}(s)
			}
		}
	}()

	select {
	case <-conn.Context().Done():
	case <-ctx.Done():
		conn.CloseWithError(0, "")
	}
	local.Close()
	fmt.Println("CLOSED", closeError(conn))
	fmt.Println("BYTES4", bytes4.Load())
	fmt.Println("BYTES6", sent6.Load(), received6.Load())
}

// sendBeforeSession writes 200,000 bytes on a stream of the image channel and returns how many
// the host's flow control took within two seconds.
func sendBeforeSession(conn quic.Connection) int {
	s, err := conn.OpenUniStream()
	if err != nil {
		fail("open: %v", err)
	}
	s.SetWriteDeadline(time.Now().Add(2 * time.Second))
	n, _ := s.Write(append([]byte{4}, make([]byte, 200_000)...))
	return n
}

// counting counts the bytes written through it as they go, so that a copy still running at
// the end is counted too.
type counting struct {
	w io.Writer
	n *atomic.Int64
}

func (c counting) Write(p []byte) (int, error) {
	n, err := c.w.Write(p)
	c.n.Add(int64(n))
	return n, err
}

// announcePorts opens the session and image ports and prints them.
func announcePorts() (session, images net.Listener) {
	session = listen()
	images = listen()
	fmt.Println("SESSION", session.Addr().(*net.TCPAddr).Port)
	fmt.Println("IMAGES", images.Addr().(*net.TCPAddr).Port)
	return session, images
}

func acceptOne(l net.Listener) net.Conn {
	c, err := l.Accept()
	if err != nil {
		fail("accept: %v", err)
	}
	return c
}

func listen() net.Listener {
	l, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		fail("listen: %v", err)
	}
	return l
}

// closeError describes how the connection ended: the application code in hex when the host
// closed it with one.
func closeError(conn quic.Connection) string {
	_, err := conn.AcceptUniStream(context.Background())
	var appErr *quic.ApplicationError
	if errors.As(err, &appErr) {
		return fmt.Sprintf("0x%04x", uint64(appErr.ErrorCode))
	}
	return fmt.Sprint(err)
}

// qlogTracer writes the trace of the shim's one connection to `path`, so that a session that
// went wrong can be followed packet by packet from this end.
func qlogTracer(path string) logging.Tracer {
	return qlog.NewTracer(func(logging.Perspective, []byte) io.WriteCloser {
		f, err := os.Create(path)
		if err != nil {
			fail("qlog: %v", err)
		}
		return bufferedFile{bufio.NewWriter(f), f}
	})
}

// bufferedFile flushes its buffer when closed.
type bufferedFile struct {
	*bufio.Writer
	f *os.File
}

func (b bufferedFile) Close() error {
	if err := b.Flush(); err != nil {
		b.f.Close()
		return err
	}
	return b.f.Close()
}

func fail(format string, args ...any) {
	fmt.Fprintf(os.Stderr, "quic_controller_shim: "+format+"\n", args...)
	os.Exit(1)
}
