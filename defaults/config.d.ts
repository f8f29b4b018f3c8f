/**
 * Type definitions for quillmere configuration scripts.
 *
 * A configuration layer (the built-in default, `quillmere.ts` at the
 * repository root, then every file given with `--config`) provides a
 * function `getConfig(config)` that receives the configuration built so far
 * and returns the next one: a global `function getConfig`, an
 * `export function getConfig`, or an `export default` of a function
 * (best wrapped in `defineConfig` so the result is type-checked). Type
 * annotations are stripped before the script runs; every layer runs in a
 * fresh engine, and `import` is not available (the globals below need none).
 *
 * Save this file next to your `quillmere.ts` (for example with
 * `quillmere config types > config.d.ts`) to get completion and checking.
 */
declare global {
  /**
   * Entry point of a configuration layer. Called once, with `this`
   * undefined, and with the configuration of the previous layer (a new empty
   * object for the first layer). Whatever it returns is the configuration
   * from then on: nothing is merged for you, so carry over what you keep.
   *
   * An `init` entry received here shows its options but not its `content`;
   * passing the entry object on unchanged (also by spreading the enclosing
   * map) keeps its generator, rebuilding it from its visible properties
   * drops the generator unless `content` is set again.
   *
   * @param config The configuration built by the earlier layers.
   * @returns The next configuration.
   * @throws Anything thrown here ends loading with
   *   "failed to call getConfig in <layer>: <message>".
   * @example
   * function getConfig(config: config.Config): config.Config {
   *   return {
   *     ...config,
   *     tools: {
   *       ...config.tools,
   *       shellcheck: {
   *         name: "ShellCheck",
   *         operations: {
   *           lint: { command: "shellcheck", args: ["{files}"], mode: "batch", globs: ["**\/*.sh"] },
   *         },
   *       },
   *     },
   *   };
   * }
   */
  function getConfig(config: config.Config): config.Config;

  /**
   * Marks a function as a layer's `getConfig` so that the type checker
   * checks what it returns against `config.Config` (wrong values, missing
   * `gitHooks`, unknown keys), also when the function itself carries no
   * annotations. At run time it returns the function unchanged (anything
   * else throws a TypeError).
   *
   * @typeParam Next What the function returns, inferred; keys that
   *   `config.Config` lacks are rejected.
   * @param getConfig The layer's function: the configuration so far in,
   *   the next configuration out.
   * @returns The same function.
   * @example
   * export default defineConfig((config) => ({
   *   ...config,
   *   tools: {
   *     ...config.tools,
   *     shellcheck: {
   *       name: "ShellCheck",
   *       operations: {
   *         lint: { command: "shellcheck", args: ["{files}"], mode: "batch", globs: ["**\/*.sh"] },
   *       },
   *     },
   *   },
   * }));
   */
  function defineConfig<Next extends config.Config>(
    getConfig: (config: config.Config) => Next & { [Key in Exclude<keyof Next, keyof config.Config>]: never },
  ): (config: config.Config) => config.Config;

  /**
   * What a configuration script can print with. Each call prints one line:
   * a tag ("[JS LOG]", "[JS INFO]", "[JS WARN]",
   * "[JS ERROR]", "[JS DEBUG]") and the arguments, converted to text as
   * `String(value)` does, in square brackets separated by spaces.
   */
  interface Console {
    /** Prints a line tagged "[JS DEBUG]". */
    debug(...data: any[]): void;
    /** Prints a line tagged "[JS ERROR]". */
    error(...data: any[]): void;
    /** Prints a line tagged "[JS INFO]". */
    info(...data: any[]): void;
    /**
     * Prints a line tagged "[JS LOG]".
     * @example console.log("configuring", facts().packageName);
     */
    log(...data: any[]): void;
    /** Prints a line tagged "[JS WARN]". */
    warn(...data: any[]): void;
  }

  /** The console of a configuration script (see `Console`). */
  var console: Console;

  /** Operating system and processor architecture names used as keys of binary pins. */
  namespace SysList {
    /**
     * Processor architecture name of a binary pin.
     * @example const arch: SysList.ArchType = "arm64";
     */
    type ArchType = "aarch64" | "amd64" | "arm64";

    /**
     * Operating system name of a binary pin.
     * @example const os: SysList.OsType = "linux";
     */
    type OsType = "darwin" | "freebsd" | "linux" | "openbsd" | "windows";
  }

  /** Utility functions offered to configuration scripts. */
  namespace tools {
    /** Path operations of the host platform; all of them are purely lexical except `abs`. */
    namespace Path {
      /**
       * Makes a path absolute: an absolute path is only cleaned, a relative
       * one is joined onto the process's current working directory.
       * @param path The path to resolve.
       * @returns The cleaned absolute path.
       * @throws TypeError "abs requires 1 argument: path" without an argument;
       *   the platform's message when the working directory is unknown.
       * @example tools.Path.abs("/x/./y"); // "/x/y"
       */
      function abs(path: string): string;

      /**
       * Joins path segments with the platform's separator, ignoring empty
       * ones, and cleans the result ("." elements vanish, ".." removes the
       * element before it, repeated and trailing separators are dropped).
       * @param paths The segments; none gives "".
       * @returns The joined path, "" when every segment is empty.
       * @example tools.Path.join("/home/", "user", "../x"); // "/home/x"
       */
      function join(...paths: string[]): string;

      /**
       * The relative path that leads from `basePath` to `targetPath`,
       * computed lexically after cleaning both ("." when they are equal).
       * @param targetPath The path to reach.
       * @param basePath The starting directory.
       * @default basePath the working directory the engine was created in
       *   (also used when `basePath` is null or undefined)
       * @returns The relative path.
       * @throws TypeError "rel requires 1 argument: path" without an argument;
       *   an error starting "Rel: can't make " when no relative path exists
       *   (one path absolute and the other relative, for instance).
       * @example tools.Path.rel("/home/user/project/file.txt", "/home"); // "user/project/file.txt"
       */
      function rel(targetPath: string, basePath?: string): string;
    }

    /**
     * Reads and writes grouped ignore files (`.gitignore`, `.dockerignore`):
     * each group is a "# <name>" header line followed by its patterns and
     * one empty line. Lines before any header, or after an empty line that
     * ended a group, belong to the group "Other". Lines from a
     * "# quillmere >>>" marker line through a "# quillmere <<<" marker line
     * are dropped when reading.
     */
    namespace Ignore {
      /**
       * Group name to its lines. A group without lines is never written.
       * @example const groups: tools.Ignore.IgnoreMap = { Build: ["dist/"], Logs: ["*.log"] };
       */
      type IgnoreMap<K extends string = string> = { [group in K]?: string[] };

      /**
       * What `parse` returns. Every name of `groupOrder` is a key of
       * `groups`; a group with a header but no lines maps to an empty list.
       */
      interface ParseResult<K extends string = string> {
        /** Group names in the order of their first appearance in the file. */
        groupOrder: K[];
        /** The lines of each group, untrimmed, in file order. */
        groups: IgnoreMap<K>;
      }

      /**
       * Reads an ignore file into named groups. A comment line starts (or
       * resumes) the group named by its text; one empty line right after a
       * header keeps the group, any other empty line ends it; a lone "#" is
       * dropped.
       * @param content The file's text.
       * @returns The groups and their order.
       * @throws TypeError "parse requires 1 argument: content" without an argument.
       * @example
       * const { groups, groupOrder } = tools.Ignore.parse("# Build\ndist/\n\nnode_modules/\n");
       * // groupOrder: ["Build", "Other"]; groups.Other: ["node_modules/"]
       */
      function parse(content: string): ParseResult;

      /**
       * Writes groups as an ignore file: the groups named in `groupOrder`
       * first, in that order, then the remaining groups in ascending byte
       * order of their names. Repeated lines of a group are written once.
       * The result carries no final line break.
       * @param groups Group name to lines.
       * @param groupOrder Names to write first.
       * @default groupOrder [] (every group in alphabetical order)
       * @returns The file text, trimmed.
       * @throws TypeError when `groups` is missing or not an object, when a
       *   group is not an array ("group '<name>' must be an array, got <type>"),
       *   or when `groupOrder` is not an array.
       * @example tools.Ignore.stringify({ Testing: ["coverage/"], Build: ["dist/"] }); // "# Build\ndist/\n\n# Testing\ncoverage/"
       */
      function stringify(groups: IgnoreMap, groupOrder?: string[]): string;
    }
  }

  /** The configuration records, under the names scripts read and write. */
  namespace config {
    /**
     * The whole configuration: what every layer receives and returns.
     * Unknown properties are ignored; missing ones are empty.
     */
    interface Config {
      /**
       * Managed executables, keyed by the app name that tools and init
       * commands use in `command`.
       * @default {}
       */
      apps?: BinManager.MapOfApps;
      /**
       * File patterns, relative to the repository root, that no tool is
       * given, whatever its globs; named and staged files included.
       * @default []
       */
      exclude?: string[];
      /** Git hook scripts that `init` writes. */
      gitHooks: GitHookConfig;
      /**
       * Configuration files that `install` writes, keyed by file name
       * relative to the directory being set up.
       * @default {}
       */
      init?: MapOfConfigInit;
      /**
       * Commands that `init` runs once.
       * @default {}
       */
      initCommands?: MapOfInitCommands;
      /**
       * Project kinds and their marker files.
       * @default {}
       */
      projectTypes?: MapOfProjectTypes;
      /**
       * Lint and fix tools.
       * @default {}
       */
      tools?: MapOfTools;
    }

    /**
     * The argument of an `init` generator: where the file is being set up
     * and what it holds now.
     */
    interface ConfigContext {
      /** The project location being set up (absolute); equals `rootPath` at the root. */
      cwdPath: string;
      /**
       * The target file's current content.
       * @default undefined (the file does not exist or cannot be read)
       */
      existingContent?: string;
      /**
       * The target file's absolute path; present exactly when `existingContent` is.
       * @default undefined
       */
      existingPath?: string;
      /** `rootPath` and `cwdPath` are the same. */
      isRoot: boolean;
      /**
       * The same text as `existingContent`.
       * @default undefined
       */
      originalContent?: string;
      /** Project types detected at this location. */
      projectTypes: string[];
      /** The repository root (absolute). */
      rootPath: string;
    }

    /**
     * A configuration file that `install` writes (or only cleans up).
     * @example
     * const entry: config.ConfigInit = {
     *   rootOnly: true,
     *   otherFileNameList: [".prettierrc"],
     *   content: (context) => (context.existingContent ?? "") + "extra line\n",
     * };
     */
    interface ConfigInit {
      /**
       * Generator of the file's text. Called with the context; its result
       * (converted to a string) replaces the whole file. Not called when
       * `deleteOnly` is set.
       * @default undefined (no generator: only valid together with `deleteOnly`)
       * @param context Where the file is set up and its current content.
       * @returns The new file content.
       * @throws Anything thrown is reported for this entry as
       *   "failed to generate content: failed to call content function: <message>";
       *   the file is then left alone.
       */
      content?: (context: ConfigContext) => string;
      /**
       * Only delete the names of `otherFileNameList`; write nothing.
       * @default false
       */
      deleteOnly?: boolean;
      /**
       * Other known names of the same file, relative to the target
       * directory; each that exists is deleted by `install`.
       * @default []
       */
      otherFileNameList?: string[];
      /**
       * Project types the file belongs to; the entry is skipped where none
       * of them is detected.
       * @default [] (every location)
       */
      projectTypes?: string[];
      /**
       * Write the file in the repository root only, whatever location is set up.
       * @default false
       */
      rootOnly?: boolean;
    }

    /**
     * How a tool operation runs: once per file ("per-file"), in batches of
     * files split to the maximum command length ("batch"), or once for the
     * whole project ("whole-project").
     */
    type ExecutionMode = "batch" | "per-file" | "whole-project";

    /**
     * Git hook set-up.
     * @example const hooks: config.GitHookConfig = { enabled: true, hooks: { "pre-commit": { run: ["fix"], fileScoped: true } } };
     */
    interface GitHookConfig {
      /** Whether `init` writes the hook scripts. */
      enabled: boolean;
      /** What each hook runs. */
      hooks: { [hook in GitHookType]?: HookAction };
    }

    /** Names of the git hooks. */
    type GitHookType =
      | "commit-msg"
      | "post-checkout"
      | "post-merge"
      | "post-rewrite"
      | "pre-auto-gc"
      | "pre-commit"
      | "pre-merge-commit"
      | "pre-push"
      | "pre-rebase";

    /** What one git hook runs. */
    interface HookAction {
      /**
       * Only the staged files instead of the whole project.
       * @default false
       */
      fileScoped?: boolean;
      /** The commands to run, in order, such as "fix" or "lint". */
      run: string[];
    }

    /**
     * A command that `init` runs through an app.
     * @example const cmd: config.InitCommand = { command: "lefthook", args: ["install"], when: "lefthook.yaml" };
     */
    interface InitCommand {
      /** Arguments passed to the app. */
      args: string[];
      /** App name from `apps`. */
      command: string;
      /**
       * Shown when the command runs.
       * @default ""
       */
      description?: string;
      /**
       * Project types the command applies to.
       * @default [] (every type)
       */
      projectTypes?: string[];
      /**
       * Run only if this file or directory exists, relative to the repository root.
       * @default "" (always run)
       */
      when?: string;
    }

    /** Init entries keyed by file name, such as ".gitignore" or ".vscode/settings.json". */
    type MapOfConfigInit = Record<string, ConfigInit>;

    /** Init commands keyed by a name of your choice. */
    type MapOfInitCommands = Record<string, InitCommand>;

    /** Project types keyed by type name, such as "npm-package". */
    type MapOfProjectTypes = Record<string, ProjectType>;

    /** Tools keyed by a name of your choice (the name `--tools` selects). */
    type MapOfTools = Record<string, Tool>;

    /** The operations a tool can offer. */
    type OperationType = "fix" | "lint";

    /**
     * A kind of project, recognised by marker files.
     * @example const go: config.ProjectType = { description: "Go module", markers: ["**\/go.mod"] };
     */
    interface ProjectType {
      /**
       * Human-readable description.
       * @default ""
       */
      description?: string;
      /** Glob patterns, relative to the repository root; a match marks a project at the file's directory. */
      markers: string[];
    }

    /**
     * A linter or formatter.
     * @example
     * const shfmt: config.Tool = {
     *   name: "shfmt",
     *   operations: {
     *     fix: { command: "shfmt", args: ["-w", "{files}"], mode: "batch", globs: ["**\/*.sh"] },
     *     lint: { command: "shfmt", args: ["-d", "{files}"], mode: "batch", globs: ["**\/*.sh"] },
     *   },
     * };
     */
    interface Tool {
      /** Name shown in plans and reports. */
      name: string;
      /** How the tool runs for "lint" and for "fix". */
      operations: Partial<Record<OperationType, ToolOperation>>;
      /**
       * Project types the tool applies to.
       * @default [] (every type)
       */
      projectTypes?: string[];
    }

    /** How one operation of a tool runs. */
    interface ToolOperation {
      /**
       * Arguments. The placeholders "{file}" (one file, per-file mode),
       * "{files}" (the batch of files), "{root}" (the repository root) and
       * "{cwd}" (the directory quillmere was started in) are replaced when
       * the command runs.
       */
      args: string[];
      /**
       * Whether results of this operation are kept in the result cache.
       * @default true
       */
      cache?: boolean;
      /** App name from `apps`. */
      command: string;
      /**
       * File patterns, relative to the repository root, taken away from
       * what `globs` match; named and staged files included.
       * @default []
       */
      exclude?: string[];
      /** File patterns, relative to the repository root, that the operation handles. */
      globs: string[];
      /**
       * Files, relative to the project root, whose change invalidates the
       * cached results of this operation.
       * @default []
       */
      invalidateOn?: string[];
      /** How the command is started for the matched files. */
      mode: ExecutionMode;
      /**
       * Lower runs first; operations of equal priority may run in parallel.
       * @default 0
       */
      priority?: number;
      /**
       * Only run when started from the repository root.
       * @default false
       */
      rootOnly?: boolean;
      /**
       * Where the command runs; any other value acts as "root".
       * @default "root"
       */
      workingDir?: WorkingDir;
    }

    /**
     * Working directory of a tool's command: the repository root, the
     * current directory, the directory of the file, or the project the
     * files belong to.
     */
    type WorkingDir = "cwd" | "file-dir" | "project-root" | "root";
  }

  /** Records describing managed executables (apps). */
  namespace BinManager {
    /**
     * An executable that tools and init commands refer to by name. Set
     * exactly one of `binary`, `pnpm`, `shell` and `uvx`.
     * @example
     * const apps: BinManager.MapOfApps = {
     *   yamllint: { uvx: { packageName: "yamllint", version: "1.37.1" } },
     *   make: { shell: { name: "make" } },
     * };
     */
    interface App {
      /**
       * A pinned release binary, downloaded and verified on first use.
       * @default undefined
       */
      binary?: AppConfigBinary;
      /**
       * An npm package run through `pnpm dlx`.
       * @default undefined
       */
      pnpm?: AppConfigPNPM;
      /**
       * Installed up front when the required apps are installed; other
       * binary apps are downloaded on first use.
       * @default false
       */
      required?: boolean;
      /**
       * A plain command found on the search path.
       * @default undefined
       */
      shell?: AppConfigShell;
      /**
       * A Python package run through `uvx`.
       * @default undefined
       */
      uvx?: AppConfigUVX;
    }

    /** A pinned binary: one download per operating system and architecture. */
    interface AppConfigBinary {
      /** The pins, by operating system, then architecture. */
      binaries: MapOfBinaries;
    }

    /** An npm package run through `pnpm dlx`. */
    interface AppConfigPNPM {
      /** Package name, such as "@stoplight/spectral-cli". */
      packageName: string;
      /** Exact package version. */
      version: string;
    }

    /** A plain command. */
    interface AppConfigShell {
      /**
       * Arguments placed before the caller's own.
       * @default []
       */
      args?: string[];
      /**
       * Extra environment variables for the command.
       * @default {}
       */
      env?: Record<string, string>;
      /** The program to start. */
      name: string;
    }

    /** A Python package run through `uvx`. */
    interface AppConfigUVX {
      /** Package name, such as "yamllint". */
      packageName: string;
      /** Exact package version. */
      version: string;
    }

    /**
     * One download of a pinned binary.
     * @example
     * const pin: BinManager.BinaryOsArchInfo = {
     *   url: "https://example.org/tool-linux-amd64.tar.gz",
     *   hash: "<64 hex digits>",
     *   contentType: "tar.gz",
     *   binaryPath: "tool",
     * };
     */
    interface BinaryOsArchInfo {
      /**
       * Path of the executable inside an archive.
       * @default undefined (the download, once unpacked, is the executable)
       */
      binaryPath?: string;
      /** How the download is packed; "binary", "gz", "tar.gz", "tar.xz" and "zip" are unpacked. */
      contentType: BinContentType;
      /** Expected digest of the downloaded file, in lower-case hexadecimal. */
      hash: string;
      /**
       * Digest algorithm of `hash`.
       * @default "sha256"
       */
      hashType?: BinHashType;
      /** Where the file is downloaded from. */
      url: string;
    }

    /** Packing of a download; others than "binary", "gz", "tar.gz", "tar.xz" and "zip" fail with "unsupported content type". */
    type BinContentType =
      | "binary"
      | "bz2"
      | "gz"
      | "tar"
      | "tar.bz2"
      | "tar.gz"
      | "tar.xz"
      | "tar.zst"
      | "xz"
      | "zip"
      | "zst";

    /** Digest algorithms for verifying downloads. */
    type BinHashType = "blake2b" | "md5" | "sha1" | "sha256" | "sha384" | "sha512";

    /** Apps keyed by the name tools and init commands use. */
    type MapOfApps = Record<string, App>;

    /** Pins by operating system, then architecture. */
    type MapOfBinaries = { [os in SysList.OsType]?: { [arch in SysList.ArchType]?: BinaryOsArchInfo } };
  }

  /** Facts about where the configuration runs. */
  interface Facts {
    /** Processor architecture the program was built for. */
    arch: SysList.ArchType;
    /**
     * Command by which generated files and hooks call this program back:
     * `--binary-command`, else the variable QUILLMERE_BINARY_COMMAND, else `binaryPath`.
     */
    binaryCommand: string;
    /** Absolute path of the running executable. */
    binaryPath: string;
    /** The process's current working directory. */
    cwd: string;
    /** Every variable of the process environment. */
    env: Record<string, string>;
    /** The outermost repository root (submodules climb to their superproject); "" outside a repository. */
    gitRoot: string;
    /** The repository root was found. */
    isInGitRepo: boolean;
    /** The current directory lies below the repository root rather than at it. */
    isMonorepo: boolean;
    /** Operating system the program was built for. */
    os: SysList.OsType;
    /** The program name, "quillmere". */
    packageName: string;
    /** `gitRoot` inside a repository, else `cwd`. */
    projectRoot: string;
  }

  /**
   * Returns the facts of this engine. They are collected once, when the
   * engine is created; every call returns the same values.
   * @returns The facts.
   * @example
   * const { packageName, binaryCommand } = facts();
   * const hook = `${binaryCommand} fix`;
   */
  const facts: () => Facts;

  /** YAML reader and writer. */
  namespace YAML {
    /**
     * Reads the first document of a YAML text. An empty text gives null.
     * The order in which the keys of a parsed mapping enumerate is unspecified.
     * @param text The YAML text.
     * @returns The parsed value.
     * @throws TypeError "YAML.parse requires at least 1 argument" without an
     *   argument; an error starting "YAML.parse error: " for invalid YAML.
     * @example const doc = YAML.parse("version: 2\n"); // { version: 2 }
     */
    function parse(text: string): any;

    /**
     * Writes a value as YAML, keeping the key order of its objects: block
     * style, two spaces of indentation, plain scalars unless quoting is
     * needed, "[]" and "{}" for empty lists and mappings. An object reached
     * a second time in one call is written as null.
     * @param value The value to write.
     * @returns The YAML text, ending with a line break.
     * @throws TypeError "YAML.stringify requires at least 1 argument" without
     *   an argument; an error starting "YAML.stringify error: " on failure.
     * @example YAML.stringify({ b: 1, a: [1, 2] }); // "b: 1\na:\n- 1\n- 2\n"
     */
    function stringify(value: any): string;
  }

  /** TOML reader and writer. */
  namespace TOML {
    /**
     * Reads a TOML document. The order in which the keys of a parsed table
     * enumerate is unspecified.
     * @param text The TOML text.
     * @returns The parsed tables as objects.
     * @throws TypeError "TOML.parse requires at least 1 argument" without an
     *   argument; an error starting "TOML.parse error: " for invalid TOML.
     * @example const doc = TOML.parse('title = "x"\n'); // { title: "x" }
     */
    function parse(text: string): any;

    /**
     * Writes a value as TOML. The top level keeps the object's key order,
     * plain keys first and tables (and arrays of tables) after them; inside
     * a table the keys are sorted.
     * @param value The value to write (an object for a document).
     * @returns The TOML text.
     * @throws TypeError "TOML.stringify requires at least 1 argument" without
     *   an argument; an error starting "TOML.stringify error: " for values
     *   TOML cannot hold, such as null.
     * @example TOML.stringify({ title: "x", owner: { name: "y" }, version: 2 }); // title, version, then [owner]
     */
    function stringify(value: any): string;
  }

  /** INI reader and writer (the format of .editorconfig). */
  namespace INI {
    /** The properties of one section: key to value. */
    type Section = Record<string, string>;

    /** One section of an INI text. */
    interface SectionEntry {
      /** Section name; "DEFAULT" holds the keys before the first header. */
      name: string;
      /** The section's keys and values, in file order. */
      properties: Section;
    }

    /**
     * Reads an INI text. The first entry is always "DEFAULT" (the keys
     * before the first header, possibly none); a repeated section header
     * continues the earlier section. "=" and ":" separate keys from values;
     * "#" and ";" start comments.
     * @param text The INI text.
     * @returns One entry per distinct section name, in order of first appearance.
     * @throws TypeError "INI.parse requires at least 1 argument" without an
     *   argument; an error starting "INI.parse error: " for a line that is
     *   neither a header, a comment nor a key with a separator.
     * @example INI.parse("root = true\n[*]\ncharset = utf-8\n"); // [{ name: "DEFAULT", properties: { root: "true" } }, { name: "*", properties: { charset: "utf-8" } }]
     */
    function parse(text: string): Array<SectionEntry>;

    /**
     * Writes sections as INI text: "DEFAULT" first without a header (left
     * out when empty), every other section under "[name]", keys aligned
     * with " = ", a blank line between sections, and a line break after
     * every line. Entries with the same name are merged.
     * @param sections The sections to write.
     * @returns The INI text.
     * @throws TypeError "INI.stringify requires at least 1 argument" or
     *   "INI.stringify argument must be an array"; an error starting
     *   "INI.stringify error: " for an empty section or key name.
     * @example INI.stringify([{ name: "DEFAULT", properties: { root: "true" } }, { name: "*", properties: { charset: "utf-8" } }]); // "root = true\n\n[*]\ncharset = utf-8\n"
     */
    function stringify(sections: Array<SectionEntry>): string;

    /**
     * Turns a section list into an object keyed by section name; sections
     * of the same name are merged, later values winning.
     * @param sections The sections, as `parse` returns them.
     * @returns Section name to properties.
     * @throws TypeError "INI.toRecord requires at least 1 argument" or
     *   "INI.toRecord argument must be an array".
     * @example INI.toRecord(INI.parse("[*.md]\nindent_style = space\n"))["*.md"]; // { indent_style: "space" }
     */
    function toRecord(sections: Array<SectionEntry>): Record<string, Section>;
  }

  /**
   * Ready-made tool definitions: one function per linter or formatter that
   * returns the apps, project types and tool it needs, and `add` to put
   * several into a configuration at once. Nothing is used unless a layer
   * asks for it.
   * @example function getConfig(config: config.Config): config.Config {
   *   return presets.add(config, ["shellcheck", "shfmt", "yamllint"], { app: "shell" });
   * }
   */
  namespace presets {
    /**
     * Puts presets into a configuration: their apps and tools replace
     * entries of the same key; project types the configuration already
     * has are kept.
     * @param config The configuration so far (getConfig's argument).
     * @param items Preset names ("shellcheck", "golangci-lint" or
     *   "golangciLint"), [name, options] pairs, or results of the preset functions.
     * @param shared Options for the items given by name.
     * @returns A new configuration; `config` is not changed.
     * @throws TypeError "presets: unknown preset ..." for a name no preset has,
     *   and "presets: ..." for an invalid option.
     * @example presets.add(config, ["shellcheck", ["shfmt", { args: ["-i", "2"] }]], { app: "shell" });
     */
    function add(config: config.Config, items: Item | Array<Item>, shared?: Options): config.Config;

    /**
     * Black on Python files (uvx): lint runs `--check --diff`, fix rewrites. Invalidated by pyproject.toml.
     * @param options Overrides for this preset.
     * @returns The pieces to add, under the tool key "black".
     * @example presets.add(config, [presets.black({ app: "shell" })]);
     */
    function black(options?: Options): Preset;

    /**
     * dotenv-linter on .env files: lint runs `check`, fix `fix --no-backup`.
     * @param options Overrides for this preset.
     * @returns The pieces to add, under the tool key "dotenv-linter".
     * @example presets.add(config, [presets.dotenvLinter({ app: "shell" })]);
     */
    function dotenvLinter(options?: Options): Preset;

    /**
     * editorconfig-checker on every file: lint only. Invalidated by .editorconfig and its own configuration files.
     * @param options Overrides for this preset.
     * @returns The pieces to add, under the tool key "editorconfig-checker".
     * @example presets.add(config, [presets.editorconfigChecker({ app: "shell" })]);
     */
    function editorconfigChecker(options?: Options): Preset;

    /**
     * ESLint on JavaScript and TypeScript files (pnpm): fix adds `--fix`; files the ESLint configuration does not cover are skipped. Invalidated by eslint.config.* and package.json.
     * @param options Overrides for this preset.
     * @returns The pieces to add, under the tool key "eslint".
     * @example presets.add(config, [presets.eslint({ app: "shell" })]);
     */
    function eslint(options?: Options): Preset;

    /**
     * Flake8 on Python files (uvx): lint only. Invalidated by .flake8, setup.cfg and tox.ini.
     * @param options Overrides for this preset.
     * @returns The pieces to add, under the tool key "flake8".
     * @example presets.add(config, [presets.flake8({ app: "shell" })]);
     */
    function flake8(options?: Options): Preset;

    /**
     * golangci-lint once per Go module (whole-project, from the module root): lint runs `run`, fix `run --fix`. Invalidated by .golangci.* and go.mod/go.sum.
     * @param options Overrides for this preset.
     * @returns The pieces to add, under the tool key "golangci-lint".
     * @example presets.add(config, [presets.golangciLint({ app: "shell" })]);
     */
    function golangciLint(options?: Options): Preset;

    /**
     * Hadolint on Dockerfiles and Containerfiles: lint only. Invalidated by its .hadolint.yaml variants.
     * @param options Overrides for this preset.
     * @returns The pieces to add, under the tool key "hadolint".
     * @example presets.add(config, [presets.hadolint({ app: "shell" })]);
     */
    function hadolint(options?: Options): Preset;

    /**
     * markdownlint-cli2 on Markdown files (pnpm): fix adds `--fix`. Invalidated by its configuration files and package.json.
     * @param options Overrides for this preset.
     * @returns The pieces to add, under the tool key "markdownlint".
     * @example presets.add(config, [presets.markdownlint({ app: "shell" })]);
     */
    function markdownlint(options?: Options): Preset;

    /**
     * Prettier on scripts, JSON, styles, HTML, Markdown and YAML (pnpm): lint runs `--check`, fix `--write`. Invalidated by every Prettier configuration file, .prettierignore, .editorconfig and package.json.
     * @param options Overrides for this preset.
     * @returns The pieces to add, under the tool key "prettier".
     * @example presets.add(config, [presets.prettier({ app: "shell" })]);
     */
    function prettier(options?: Options): Preset;

    /**
     * protolint on *.proto files: lint runs `lint`, fix `lint -fix`. Invalidated by .protolint.yaml variants.
     * @param options Overrides for this preset.
     * @returns The pieces to add, under the tool key "protolint".
     * @example presets.add(config, [presets.protolint({ app: "shell" })]);
     */
    function protolint(options?: Options): Preset;

    /**
     * Ruff's linter on Python files (uvx): lint runs `check`, fix `check --fix`. Invalidated by pyproject.toml and ruff.toml.
     * @param options Overrides for this preset.
     * @returns The pieces to add, under the tool key "ruff".
     * @example presets.add(config, [presets.ruff({ app: "shell" })]);
     */
    function ruff(options?: Options): Preset;

    /**
     * Ruff's formatter on Python files (uvx): lint runs `format --diff`, fix `format`. Invalidated by pyproject.toml and ruff.toml.
     * @param options Overrides for this preset.
     * @returns The pieces to add, under the tool key "ruff-format".
     * @example presets.add(config, [presets.ruffFormat({ app: "shell" })]);
     */
    function ruffFormat(options?: Options): Preset;

    /**
     * ShellCheck on *.sh and *.bash files: lint only. Invalidated by .shellcheckrc.
     * @param options Overrides for this preset.
     * @returns The pieces to add, under the tool key "shellcheck".
     * @example presets.add(config, [presets.shellcheck({ app: "shell" })]);
     */
    function shellcheck(options?: Options): Preset;

    /**
     * shfmt on *.sh and *.bash files: lint shows a diff (-d), fix rewrites (-w). Invalidated by .editorconfig.
     * @param options Overrides for this preset.
     * @returns The pieces to add, under the tool key "shfmt".
     * @example presets.add(config, [presets.shfmt({ app: "shell" })]);
     */
    function shfmt(options?: Options): Preset;

    /**
     * Spectral on OpenAPI and AsyncAPI documents (pnpm): lint only; needs a .spectral.* ruleset, whose change invalidates results.
     * @param options Overrides for this preset.
     * @returns The pieces to add, under the tool key "spectral".
     * @example presets.add(config, [presets.spectral({ app: "shell" })]);
     */
    function spectral(options?: Options): Preset;

    /**
     * TFLint over all Terraform modules (`--recursive`, whole-project): fix adds `--fix`. Invalidated by .tflint.hcl.
     * @param options Overrides for this preset.
     * @returns The pieces to add, under the tool key "tflint".
     * @example presets.add(config, [presets.tflint({ app: "shell" })]);
     */
    function tflint(options?: Options): Preset;

    /**
     * typstyle on *.typ files: lint shows a diff (--diff), fix rewrites (-i).
     * @param options Overrides for this preset.
     * @returns The pieces to add, under the tool key "typstyle".
     * @example presets.add(config, [presets.typstyle({ app: "shell" })]);
     */
    function typstyle(options?: Options): Preset;

    /**
     * yamllint on *.yml and *.yaml files (uvx): lint only. Invalidated by .yamllint variants.
     * @param options Overrides for this preset.
     * @returns The pieces to add, under the tool key "yamllint".
     * @example presets.add(config, [presets.yamllint({ app: "shell" })]);
     */
    function yamllint(options?: Options): Preset;

    /** One item of `add`: a preset name, a name with its options, or a preset's result. */
    type Item = Name | [Name, Options] | Preset;

    /** The preset names `add` accepts (the camel-case spellings work as well). */
    type Name =
      | "black" | "dotenv-linter" | "editorconfig-checker" | "eslint" | "flake8" | "golangci-lint"
      | "hadolint" | "markdownlint" | "prettier" | "protolint" | "ruff" | "ruff-format" | "shellcheck"
      | "shfmt" | "spectral" | "tflint" | "typstyle" | "yamllint"
      | "dotenvLinter" | "editorconfigChecker" | "golangciLint" | "ruffFormat";

    /**
     * The preset names, in the order of the presets page of the guide.
     * @returns The tool keys of all presets.
     */
    function names(): Array<string>;

    /** Overrides for one preset; everything left out keeps the preset's value. */
    interface Options {
      /**
       * Where the executable comes from: "managed" (the pinned binary, or
       * the uvx/pnpm package) or "shell" (the command of the same name on
       * PATH, e.g. from a Debian package).
       * @default "managed"
       */
      app?: "managed" | "shell";
      /** Extra arguments for every operation, placed ahead of the file list. */
      args?: Array<string>;
      /**
       * File patterns taken away from what the globs match (the operations'
       * `exclude`).
       * @default []
       */
      excludes?: Array<string>;
      /** File patterns that replace the preset's globs. */
      globs?: Array<string>;
      /** More files, relative to the project root, that invalidate cached results. */
      invalidateOn?: Array<string>;
      /**
       * The tool key, to add one preset twice with different options.
       * @default the preset's name
       */
      key?: string;
      /**
       * The operations to keep.
       * @default ["lint", "fix"]
       */
      only?: Array<config.OperationType>;
      /**
       * Priority of the operations; lower runs first.
       * @default 0
       */
      priority?: number;
      /** Project types the tool applies to; replaces the preset's. */
      projectTypes?: Array<string>;
      /**
       * Where the command runs.
       * @default "root" (golangci-lint: "project-root")
       */
      workingDir?: config.WorkingDir;
    }

    /** What a preset function returns: pieces of a configuration. */
    interface Preset {
      /** The apps the tool runs (empty for a pinned binary kept as it is). */
      apps: BinManager.MapOfApps;
      /** Project types the tool needs. */
      projectTypes: config.MapOfProjectTypes;
      /** One tool, under the preset's key. */
      tools: config.MapOfTools;
    }
  }
}

export {};
